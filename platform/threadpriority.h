// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

// Scheduling weight of the calling thread (Linux gives each thread its own nice value). The
// recording's threads ask for more than the rest of the machine; work that can wait (a video
// module loading, an analysis, the live view's painting) asks for less, so that a clinic machine
// busy with something else still gets every camera frame to the file.

// Nice values: the recording's threads ask for kRecordingNice, background work kBackgroundNice.
inline constexpr int kRecordingNice = -10;
inline constexpr int kBackgroundNice = 10;

// How long the calling thread has run on a processor, and waited ready to run while other threads
// had the processors, since it started; known is false when the kernel does not tell. A wait's
// length less these two is the time the thread was blocked (for a device, a socket, a lock).
struct ThreadRunTimes {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waitingToRun{0};
    bool known = false;
};
ThreadRunTimes ThisThreadRunTimes();

// Sets the calling thread's nice value. Raising it (a lower value) needs the right to (root,
// CAP_SYS_NICE or an RLIMIT_NICE that allows it); without it the thread stays as it was and false
// comes back. Lowering always works.
bool SetThisThreadNice(int nice);

// The calling thread's nice value.
int ThisThreadNice();

// Asks for a nice value on the calling thread while it lives and puts the old one back after
// (when it could be changed). Threads started meanwhile inherit the value.
class ScopedThreadNice {
public:
    explicit ScopedThreadNice(int nice) : m_old(ThisThreadNice()) {
        m_changed = nice != m_old && SetThisThreadNice(nice);
    }
    ~ScopedThreadNice() {
        if (m_changed)
            SetThisThreadNice(m_old);
    }
    ScopedThreadNice(const ScopedThreadNice&) = delete;
    ScopedThreadNice& operator=(const ScopedThreadNice&) = delete;

private:
    int m_old;
    bool m_changed = false;
};

// A fixed real-time priority (SCHED_FIFO) for the calling thread while it lives, for a thread
// that does little work but must run the moment its data comes (a sensor reader: a few hundred
// wake-ups a second, well under 1 % of a core). Real-time threads are served before every other
// thread and session, whatever their nice values or session weights; the kernel still keeps 5 %
// of each second for the rest. Without the right to it (root, CAP_SYS_NICE or an RLIMIT_RTPRIO
// that allows it) the thread asks for the nice value fallbackNice instead. Threads started
// meanwhile get the old policy back (SCHED_RESET_ON_FORK).
inline constexpr int kSensorRealtimePriority = 10;
class ScopedThreadRealtime {
public:
    ScopedThreadRealtime(int priority, int fallbackNice);
    ~ScopedThreadRealtime();
    ScopedThreadRealtime(const ScopedThreadRealtime&) = delete;
    ScopedThreadRealtime& operator=(const ScopedThreadRealtime&) = delete;
    // The thread runs at the real-time priority (else at most at the fallback nice value).
    bool Realtime() const { return m_realtime; }

private:
    bool m_realtime = false;
    std::optional<ScopedThreadNice> m_nice;  // the fallback, when it was needed
};

// The same for the whole session's group of the scheduler ("autogroup", on by default on
// desktop kernels): there, nice values weigh threads only against the rest of their own session,
// and another program's session gets its share whatever they say. A recording asks for its
// session's weight too while it runs, and puts the old one back after.
class ScopedSessionNice {
public:
    explicit ScopedSessionNice(int nice);
    ~ScopedSessionNice();
    ScopedSessionNice(const ScopedSessionNice&) = delete;
    ScopedSessionNice& operator=(const ScopedSessionNice&) = delete;

private:
    int m_old = 0;
    bool m_changed = false;
};
