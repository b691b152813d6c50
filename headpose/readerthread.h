// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// One sensor reader's thread and run flag. The body runs while the flag is set; a body told to
// stop is awaited before the next one starts, so two never share a port.
class ReaderThread {
public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    ~ReaderThread() { StopAndJoin(); }

    // A body started here still runs and has not been told to stop.
    bool InCharge() const { return m_thread.joinable() && !m_ended.load() && m_run.load(); }
    // Starts body on a thread of its own, after the previous one (told to stop first) has ended.
    void Start(std::function<void()> body) {
        StopAndJoin();
        m_run = true;
        m_ended = false;
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            m_ended = true;
        });
    }
    // The body on the caller's thread with the flag set (tests and benchmarks).
    template <class Body>
    auto RunHere(Body body) {
        m_run = true;
        return body();
    }
    void Stop() { m_run = false; }
    void StopAndJoin() {
        Stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool RunWanted() const { return m_run.load(); }

private:
    std::atomic<bool> m_run{false};   // set by Start, cleared by Stop (UI thread) to end the body
    std::atomic<bool> m_ended{true};  // set by the reader thread as its body returns
    std::thread m_thread;             // started and joined by the UI thread
};
