// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filejobs.h"

#include "platform/errortext.h"
#include "platform/waitforworker.h"

FileJobQueue::FileJobQueue(QObject* parent) : QObject(parent) {}

FileJobQueue::~FileJobQueue() {
    Stop();
}

void FileJobQueue::Post(Task task, Done done) {
    {
        std::lock_guard lock(m_mutex);
        // After Stop a post is dropped: its done never runs and m_unfinished is left as it was.
        if (m_stopping)
            return;
        m_tasks.emplace_back(std::move(task), std::move(done));
    }
    ++m_unfinished;
    // The worker starts with the first post, and once Stop has run, Post returns before reaching
    // here.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    m_wake.notify_one();
}

void FileJobQueue::WaitIdle() {
    // The done callbacks are queued calls; a click or a key meanwhile waits for the caller, which
    // goes on from what it saw before the wait.
    WaitForWorker([this] { return m_unfinished == 0; });
}

void FileJobQueue::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Dropped tasks are never reported.
        m_unfinished -= static_cast<int>(m_tasks.size());
        m_tasks.clear();
    }
    m_cancel = true;
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void FileJobQueue::Run() {
    for (;;) {
        std::pair<Task, Done> job;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wakeups, and stopping wins over tasks still queued.
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        std::string error;
        try {
            error = job.first(m_cancel);
        } catch (...) {
            // A throwing task becomes an error text instead of ending the worker thread.
            error = CurrentExceptionText();
        }
        // The queued call runs done on this object's thread, with error captured by value.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(job.second), error] {
                --m_unfinished;
                if (done)
                    done(error);
            },
            Qt::QueuedConnection);
    }
}
