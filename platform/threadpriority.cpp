// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/threadpriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {
// The kernel's thread id is needed because, on Linux, PRIO_PROCESS with a thread id acts on that
// one thread.
id_t ThisThreadId() {
    return static_cast<id_t>(::syscall(SYS_gettid));
}
}  // namespace

bool SetThisThreadNice(int nice) {
    return ::setpriority(PRIO_PROCESS, ThisThreadId(), nice) == 0;
}

int ThisThreadNice() {
    // getpriority can return -1 as a real nice value, so errno is cleared first and tested after;
    // a failure gives 0.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, ThisThreadId());
    return errno == 0 ? nice : 0;
}

ThreadRunTimes ThisThreadRunTimes() {
    // "running-ns waiting-ns timeslices" (the scheduler's statistics of this thread).
    ThreadRunTimes times;
    // Without the file, or with unreadable content, known stays false.
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    // Only the first two fields are read; the count of timeslices is not used.
    if (in >> running >> waiting) {
        times.running = std::chrono::nanoseconds(running);
        times.waitingToRun = std::chrono::nanoseconds(waiting);
        times.known = true;
    }
    return times;
}

ScopedThreadRealtime::ScopedThreadRealtime(int priority, int fallbackNice) {
    sched_param param{};
    param.sched_priority = priority;
    // SCHED_RESET_ON_FORK makes threads started later begin on the normal policy.
    m_realtime = ::sched_setscheduler(static_cast<pid_t>(ThisThreadId()),
                                      SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    // The fallback is used only when real-time failed; ScopedThreadNice puts the old nice value
    // back when this object goes.
    if (!m_realtime)
        m_nice.emplace(fallbackNice);
}

ScopedThreadRealtime::~ScopedThreadRealtime() {
    // Goes back to SCHED_OTHER, whose priority must be 0.
    if (m_realtime) {
        sched_param param{};
        ::sched_setscheduler(static_cast<pid_t>(ThisThreadId()), SCHED_OTHER, &param);
    }
}

namespace {
constexpr char kAutogroupFile[] = "/proc/self/autogroup";

// "/autogroup-15 nice 0": the session group's nice value, or false without autogroups.
bool ReadSessionNice(int& nice) {
    std::ifstream in(kAutogroupFile);
    std::string name;
    std::string word;
    // Succeeds only for three fields with "nice" as the second; without autogroups the file is
    // missing and the read fails.
    return static_cast<bool>(in >> name >> word >> nice) && word == "nice";
}

bool WriteSessionNice(int nice) {
    std::ofstream out(kAutogroupFile);
    out << nice << std::flush;
    // The flush makes the write happen now, so a refused write shows in the stream state.
    return static_cast<bool>(out);
}
}  // namespace

ScopedSessionNice::ScopedSessionNice(int nice) {
    int now = 0;
    // The change counts only when the value read back equals the new one; only then does the
    // destructor write m_old back. An equal old value means nothing changes and nothing is
    // restored.
    m_changed = ReadSessionNice(m_old) && m_old != nice && WriteSessionNice(nice) &&
                ReadSessionNice(now) && now == nice;
}

ScopedSessionNice::~ScopedSessionNice() {
    if (m_changed)
        WriteSessionNice(m_old);
}
