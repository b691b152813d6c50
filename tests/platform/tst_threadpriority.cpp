// SPDX-License-Identifier: GPL-3.0-or-later
// The weight of one thread against the rest of the machine: set on the thread alone, inherited by
// the threads it starts, and put back when a scope asked for it.
#include <QtTest>

#include <sched.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/threadpriority.h"

class TestThreadPriority : public QObject {
    Q_OBJECT

private slots:
    void backgroundNiceIsTheThreadsAlone();
    void scopedNiceIsInheritedAndPutBack();
    void sessionNiceIsPutBack();
    void runTimesAreTheThreadsOwn();
    void realtimeIsTheThreadsAloneAndPutBack();
};

void TestThreadPriority::backgroundNiceIsTheThreadsAlone() {
    const int mine = ThisThreadNice();
    int there = 0;
    std::thread([&] {
        QVERIFY(SetThisThreadNice(kBackgroundNice));
        there = ThisThreadNice();
    }).join();
    QCOMPARE(there, kBackgroundNice);
    QCOMPARE(ThisThreadNice(), mine);
}

void TestThreadPriority::scopedNiceIsInheritedAndPutBack() {
    int before = 0;
    int inScope = 0;
    int started = 0;
    int after = 0;
    std::thread([&] {
        before = ThisThreadNice();
        {
            const ScopedThreadNice scope(kRecordingNice);
            inScope = ThisThreadNice();
            std::thread([&] { started = ThisThreadNice(); }).join();
        }
        after = ThisThreadNice();
    }).join();
    // Without the right to raise it (not root, no CAP_SYS_NICE) the thread keeps its value.
    QVERIFY(inScope == kRecordingNice || inScope == before);
    QCOMPARE(started, inScope);
    QCOMPARE(after, before);
}

namespace {
// The session group's nice value; 0 without autogroups.
int SessionNice() {
    std::ifstream in("/proc/self/autogroup");
    std::string name;
    std::string word;
    int nice = 0;
    in >> name >> word >> nice;
    return nice;
}
}  // namespace

void TestThreadPriority::sessionNiceIsPutBack() {
    const int before = SessionNice();
    int inScope = 0;
    {
        const ScopedSessionNice scope(kRecordingNice);
        inScope = SessionNice();
    }
    QVERIFY(inScope == kRecordingNice || inScope == before);
    QCOMPARE(SessionNice(), before);
}

// A thread that works is seen running; one that sleeps is not (a recording's warm-up takes these
// off its reads to tell a wait for the camera from its own work).
void TestThreadPriority::runTimesAreTheThreadsOwn() {
    const ThreadRunTimes first = ThisThreadRunTimes();
    QVERIFY(first.known);
    volatile unsigned spin = 0;
    ThreadRunTimes now = first;
    while (now.running == first.running) {
        for (int k = 0; k < 100000; ++k)
            spin = spin + 1;
        now = ThisThreadRunTimes();
    }
    QVERIFY(now.running > first.running);
    QVERIFY(now.waitingToRun >= first.waitingToRun);
    std::chrono::nanoseconds otherThread{0};
    std::thread([&] { otherThread = ThisThreadRunTimes().running; }).join();
    QVERIFY(otherThread < now.running);
}

void TestThreadPriority::realtimeIsTheThreadsAloneAndPutBack() {
    int inScope = -1;
    int started = -1;
    int after = -1;
    bool realtime = false;
    int nice = 0;
    std::thread([&] {
        {
            const ScopedThreadRealtime scope(kSensorRealtimePriority, kRecordingNice);
            realtime = scope.Realtime();
            inScope = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            nice = ThisThreadNice();
            std::thread([&] { started = ::sched_getscheduler(0); }).join();
        }
        after = ::sched_getscheduler(0);
    }).join();
    // Without the right to it the thread asks for the nice value instead.
    QCOMPARE(inScope, realtime ? SCHED_FIFO : SCHED_OTHER);
    if (!realtime)
        QVERIFY(nice == kRecordingNice || nice == ThisThreadNice());
    QCOMPARE(started, SCHED_OTHER);
    QCOMPARE(after, SCHED_OTHER);
    QCOMPARE(::sched_getscheduler(0), SCHED_OTHER);
}

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"
