// The weight of one thread against the rest of the machine: set on the thread alone, inherited by
// the threads it starts, and put back when a scope asked for it.
#include <QtTest>

#include <thread>

#include "platform/threadpriority.h"

class TestThreadPriority : public QObject {
    Q_OBJECT

private slots:
    void backgroundNiceIsTheThreadsAlone();
    void scopedNiceIsInheritedAndPutBack();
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

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"
