// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "platform/errortext.h"
#include "platform/messageseam.h"

// Sets a run's "ended" flag when it goes out of scope, also when an error cuts the run short, so
// that the next run can start.
class EndMark {
public:
    explicit EndMark(std::atomic<bool>& ended) : m_ended(ended) {}
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    ~EndMark() { m_ended = true; }

private:
    std::atomic<bool>& m_ended;
};

// One worker thread with an explicit end. Running() is what the program calls "the thread handle
// is set": true from Start() until the body calls MarkEnded() or returns. Join() waits for the
// thread itself, so nothing the body uses can go away under it.
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { Join(); }

    // Starts body on a new thread; a previous thread is joined first. An exception that leaves
    // the body ends the thread, not the program: it is told in the status line.
    void Start(std::function<void()> body) {
        Join();
        m_running = true;
        m_thread = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                ShowStatus("A background task stopped because of an error: " +
                           CurrentExceptionText());
            }
            m_running = false;
        });
    }

    bool Running() const { return m_running.load(); }
    // Called by the body when its loop has ended, before its last clean-up.
    void MarkEnded() { m_running = false; }
    bool Joinable() const { return m_thread.joinable(); }

    void Join() {
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

private:
    std::atomic<bool> m_running{false};  // set by Start on the owner's thread, cleared by the body
    std::thread m_thread;
};
