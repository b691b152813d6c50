// SPDX-License-Identifier: GPL-3.0-or-later
// The shape every long job shares (start, progress, cancel, a finished signal, a synchronous form)
// and the wait for a worker on the UI thread.
#include <QtTest>

#include <QCoreApplication>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/job.h"
#include "platform/waitforworker.h"

namespace {
// Counts to a number, or until cancelled; gate holds it before each step while set.
class CountingJob : public Job {
public:
    ~CountingJob() override { Cancel(); }

    bool Start(int to, bool failAtEnd = false) {
        if (!PrepareStart())
            return false;
        m_to = to;
        m_failAtEnd = failAtEnd;
        m_count = 0;
        Launch();
        return true;
    }
    JobProgress Progress() const override { return {m_count, m_to}; }
    bool Holds(const std::string& path) const override { return Running() && path == held; }

    std::string held;  // the file its run holds
    std::atomic<bool> gate{false};
    std::thread::id ranOn;

private:
    void Run() override {
        ranOn = std::this_thread::get_id();
        for (; m_count < m_to && !m_cancel; ++m_count) {
            while (gate && !m_cancel)
                std::this_thread::yield();
            if (m_cancel)
                break;
        }
        if (m_cancel)
            SetError("stopped");
        else if (m_failAtEnd)
            SetError("the last step failed");
    }

    std::atomic<int> m_to{0};
    std::atomic<int> m_count{0};
    bool m_failAtEnd = false;
};

// Takes a call that a worker queues by name. A queued functor would be built on the worker's
// thread and read on this one through Qt's own locks, which the thread sanitizer cannot see.
class Answerer : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void Answer() { answered = true; }
    // Queued from the worker's thread; true once this thread has run it.
    void AskFromWorker() { QMetaObject::invokeMethod(this, "Answer", Qt::QueuedConnection); }

    std::atomic<bool> answered{false};
};
}  // namespace

class TestJobs : public QObject {
    Q_OBJECT

private slots:
    void runsOnItsThreadAndFinishesOnTheOwners();
    void synchronousFormFinishesBeforeStartReturns_data();
    void synchronousFormFinishesBeforeStartReturns();
    void refusesASecondStartWhileRunning();
    void cancelStopsTheRunAndWaits();
    void cancelAndJoinLetsQueuedCallsThrough();
    void waitForWorkerRunsTheCallsTheWorkerWaitsFor();
    void lettingGoOfAFileEndsOnlyTheJobsHoldingIt();
    void aListEntryListsTheJobWhileItLives();
};

void TestJobs::runsOnItsThreadAndFinishesOnTheOwners() {
    CountingJob job;
    QSignalSpy finished(&job, &Job::Finished);
    QVERIFY(job.Start(1000));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!job.Running());
    QVERIFY(job.ranOn != std::this_thread::get_id());
    QCOMPARE(job.Progress().done, 1000);
    QCOMPARE(job.Progress().total, 1000);
    QCOMPARE(job.Error(), std::string());
    QVERIFY(!job.Cancelled());
}

void TestJobs::synchronousFormFinishesBeforeStartReturns_data() {
    QTest::addColumn<bool>("failAtEnd");
    QTest::addColumn<std::string>("error");
    QTest::newRow("done") << false << std::string();
    QTest::newRow("failed") << true << std::string("the last step failed");
}

void TestJobs::synchronousFormFinishesBeforeStartReturns() {
    QFETCH(bool, failAtEnd);
    QFETCH(std::string, error);
    CountingJob job;
    job.SetSynchronous(true);
    QSignalSpy finished(&job, &Job::Finished);
    QVERIFY(job.Start(50, failAtEnd));
    QCOMPARE(finished.count(), 1);
    QVERIFY(job.ranOn == std::this_thread::get_id());
    QVERIFY(!job.Running());
    QCOMPARE(job.Progress().done, 50);
    QCOMPARE(job.Error(), error);
    // The next run starts afresh: the error of the last one is gone.
    QVERIFY(job.Start(5));
    QCOMPARE(job.Error(), std::string());
    QCOMPARE(finished.count(), 2);
}

void TestJobs::refusesASecondStartWhileRunning() {
    CountingJob job;
    job.gate = true;
    QSignalSpy finished(&job, &Job::Finished);
    QVERIFY(job.Start(10));
    QVERIFY(job.Running());
    QVERIFY(!job.Start(20));
    job.gate = false;
    QVERIFY(finished.wait(10000));
    QCOMPARE(job.Progress().total, 10);
    QVERIFY(job.Start(20));
    QVERIFY(finished.wait(10000));
    QCOMPARE(job.Progress().done, 20);
}

void TestJobs::cancelStopsTheRunAndWaits() {
    CountingJob job;
    job.gate = true;
    QSignalSpy finished(&job, &Job::Finished);
    QVERIFY(job.Start(10));
    job.Cancel();
    // Cancel returns once the thread is gone; the finished signal still comes, queued.
    QVERIFY(!job.Running());
    QVERIFY(job.Cancelled());
    QCOMPARE(job.Error(), std::string("stopped"));
    QCOMPARE(job.Progress().done, 0);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
}

void TestJobs::cancelAndJoinLetsQueuedCallsThrough() {
    // The run waits for a call it queued to the owner's thread before it can see the cancel.
    class WaitingJob : public Job {
    public:
        ~WaitingJob() override { Cancel(); }
        void Start() {
            if (PrepareStart())
                Launch();
        }
        JobProgress Progress() const override { return {}; }
        Answerer answerer;

    private:
        void Run() override {
            answerer.AskFromWorker();
            while (!answerer.answered)
                std::this_thread::yield();
        }
    };
    WaitingJob job;
    job.Start();
    job.CancelAndJoin();
    QVERIFY(job.answerer.answered);
    QVERIFY(!job.Running());
}

void TestJobs::waitForWorkerRunsTheCallsTheWorkerWaitsFor() {
    Answerer answerer;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        answerer.AskFromWorker();
        while (!answerer.answered)
            std::this_thread::yield();
        ended = true;
    });
    WaitForWorker([&] { return ended.load(); });
    worker.join();
    QVERIFY(answerer.answered);
}

void TestJobs::lettingGoOfAFileEndsOnlyTheJobsHoldingIt() {
    CountingJob holder;
    CountingJob other;
    holder.held = "/recordings/a.wmv";
    other.held = "/recordings/b.wmv";
    holder.gate = true;
    other.gate = true;
    QVERIFY(holder.Start(1000));
    QVERIFY(other.Start(1000));
    LetGoOfFile({&holder, &other}, "/recordings/a.wmv");
    QVERIFY(!holder.Running());
    QVERIFY(holder.Cancelled());
    QVERIFY(other.Running());
    QVERIFY(!other.Cancelled());
    other.Cancel();
}

void TestJobs::aListEntryListsTheJobWhileItLives() {
    CountingJob standing;
    std::vector<Job*> jobs{&standing};
    {
        CountingJob dialogs;
        const JobListEntry listed(jobs, dialogs);
        QCOMPARE(jobs, (std::vector<Job*>{&standing, &dialogs}));
    }
    QCOMPARE(jobs, std::vector<Job*>{&standing});
}

QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
