// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// File work that may take seconds (copies of long recordings, tags written into them) runs here,
// in the order it was posted, on a thread of its own, so that the window never waits for a disk.
// Each task's result reaches its done callback on the owner's thread. The thread is joined when
// the queue goes; tasks not started by then are dropped and a copy under way is abandoned.
class FileJobQueue : public QObject {
    Q_OBJECT

public:
    // A task returns "" or why it failed; it should give up when cancel is set.
    using Task = std::function<std::string(const std::atomic<bool>& cancel)>;
    using Done = std::function<void(const std::string& error)>;

    explicit FileJobQueue(QObject* parent = nullptr);
    ~FileJobQueue() override;

    void Post(Task task, Done done);
    // True when no task waits or runs (owner's thread).
    bool Idle() const { return m_unfinished == 0; }
    // Lets every posted task finish, the owner's events flowing (their done callbacks run) but no
    // user input, before a file they may touch is erased or replaced.
    void WaitIdle();
    // Abandons what is under way, drops the rest and joins the thread.
    void Stop();

private:
    void Run();

    std::mutex m_mutex;  // guards m_tasks and m_stopping (owner and worker)
    std::condition_variable m_wake;
    std::deque<std::pair<Task, Done>> m_tasks;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};  // set by the owner to abandon the running task
    int m_unfinished = 0;               // posted and not yet reported (owner's thread only)
    std::thread m_thread;
};
