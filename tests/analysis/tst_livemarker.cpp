// SPDX-License-Identifier: GPL-3.0-or-later
// The live pupil marks: the worker finds the pupils of the frames the screen gets (checked against
// the demo eye's truth), skips frames for the screen when it falls behind, never holds up the
// thread that offers them, and gives a recording's buffers back; and the live trace's grid.
#include <QtTest>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "analysis/livemarker.h"
#include "analysis/livetrace.h"
#include "video/democamera.h"

Q_DECLARE_METATYPE(cv::Size)

namespace {
constexpr double kFps = 30.0;

FrameStamp StampOf(int n, bool readOnly) {
    FrameStamp stamp;
    stamp.seq = static_cast<std::uint64_t>(n);
    stamp.readAt = std::chrono::steady_clock::time_point(
        std::chrono::microseconds(static_cast<long long>(1e6 * (100 + n / kFps))));
    stamp.readOnly = readOnly;
    return stamp;
}

// A gate the test opens: a tracker held at it stands for one that has fallen far behind.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    bool Waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_waiting = false;
    bool m_open = false;
};

LivePupils Sample(double seconds, bool visible, double x, double y = 240) {
    LivePupils p;
    p.seconds = seconds;
    p.width = 640;
    p.height = 480;
    PupilObservation eye;
    eye.visible = visible;
    eye.centre = {x, y};
    eye.diameter = 40;
    p.pupils.eyes.push_back(eye);
    return p;
}
}  // namespace

class TestLiveMarker : public QObject {
    Q_OBJECT

private slots:
    void marksAreThePupilsOfTheDemoEye_data();
    void marksAreThePupilsOfTheDemoEye();
    void aSlowTrackerSkipsFramesAndNeverHoldsTheSource();
    void aStoppedMarkerTellsNothingMore();
    void theTraceJoinsSkippedFramesButNotBlinks();
};

void TestLiveMarker::marksAreThePupilsOfTheDemoEye_data() {
    QTest::addColumn<cv::Size>("size");
    QTest::addColumn<int>("eyes");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("640x480, live view") << cv::Size(640, 480) << 1 << false;
    QTest::newRow("1280x720, recording") << cv::Size(1280, 720) << 1 << true;
    QTest::newRow("1280x720, two eyes") << cv::Size(1280, 720) << 2 << true;
}

void TestLiveMarker::marksAreThePupilsOfTheDemoEye() {
    QFETCH(cv::Size, size);
    QFETCH(int, eyes);
    QFETCH(bool, readOnly);
    const DemoEyePainter painter(size, DemoScenario::Nystagmus, eyes);
    LiveMarker marker;
    QSignalSpy found(&marker, &LiveMarker::PupilsFound);
    marker.Start();
    constexpr int kFrames = 60;  // two seconds: slow phases and quick phases
    int checked = 0;
    for (int n = 0; n < kFrames; ++n) {
        cv::Mat frame;
        painter.Paint(frame, n / kFps);
        marker.Offer(frame, StampOf(n, readOnly));
        // One at a time, so that every frame is measured.
        QTRY_COMPARE(found.count(), n + 1);
        const auto pupils = found.at(n).at(0).value<LivePupils>();
        QCOMPARE(pupils.seq, static_cast<std::uint64_t>(n));
        QCOMPARE(pupils.width, size.width);
        QCOMPARE(pupils.height, size.height);
        // A recording's frame was kept uncopied and is given back once measured.
        if (readOnly)
            QVERIFY(!HeldElsewhere(frame));
        const std::vector<DemoPupilTruth> truth = painter.Truth(n / kFps);
        QCOMPARE(pupils.pupils.eyes.size(), truth.size());
        for (std::size_t e = 0; e < truth.size(); ++e) {
            const PupilObservation& seen = pupils.pupils.eyes[e];
            QVERIFY2(seen.visible, qPrintable(QStringLiteral("frame %1 eye %2").arg(n).arg(e)));
            const double error = cv::norm(seen.centre - truth[e].centre);
            QVERIFY2(
                error <= 2.0,
                qPrintable(QStringLiteral("frame %1 eye %2: %3 px off").arg(n).arg(e).arg(error)));
            ++checked;
        }
    }
    QCOMPARE(checked, kFrames * eyes);
    QCOMPARE(marker.Tracked(), std::uint64_t(kFrames));
    QCOMPARE(marker.Skipped(), std::uint64_t(0));
}

void TestLiveMarker::aSlowTrackerSkipsFramesAndNeverHoldsTheSource() {
    Gate gate;
    LiveMarker marker;
    marker.SetTracker([&gate](const cv::Mat&, const PupilFrameResult*) {
        gate.Wait();
        return PupilFrameResult{};
    });
    QSignalSpy found(&marker, &LiveMarker::PupilsFound);
    marker.Start();
    const DemoEyePainter painter(cv::Size(640, 480));
    cv::Mat frame;
    painter.Paint(frame, 0);

    // The video thread: the first frame goes to the tracker, which is held; the offers of all
    // the others still return, however long the tracker takes.
    constexpr int kFrames = 100;
    std::atomic<int> offered{0};
    std::thread source([&] {
        marker.Offer(frame, StampOf(0, false));
        while (!gate.Waiting())
            std::this_thread::yield();
        for (int n = 1; n < kFrames; ++n) {
            marker.Offer(frame, StampOf(n, false));
            ++offered;
        }
    });
    const bool allOffered = QTest::qWaitFor([&] { return offered == kFrames - 1; }, 10000);
    gate.Open();
    source.join();
    QVERIFY2(allOffered, "the source waited for the tracker");
    // Frame 1 waited for the tracker; every later one was skipped for the screen.
    QCOMPARE(marker.Offered(), std::uint64_t(kFrames));
    QCOMPARE(marker.Skipped(), std::uint64_t(kFrames - 2));
    QTRY_COMPARE(found.count(), 2);
    QCOMPARE(found.at(0).at(0).value<LivePupils>().seq, std::uint64_t(0));
    QCOMPARE(found.at(1).at(0).value<LivePupils>().seq, std::uint64_t(1));
    QCOMPARE(marker.Tracked(), std::uint64_t(2));
}

void TestLiveMarker::aStoppedMarkerTellsNothingMore() {
    LiveMarker marker;
    QSignalSpy found(&marker, &LiveMarker::PupilsFound);
    const DemoEyePainter painter(cv::Size(640, 480));
    cv::Mat frame;
    painter.Paint(frame, 0);
    // Not started: offers are passed over.
    marker.Offer(frame, StampOf(0, false));
    QCOMPARE(marker.Offered(), std::uint64_t(0));
    marker.Start();
    marker.Offer(frame, StampOf(1, false));
    // Stopped before its result was delivered (no event is handled in between): the result is
    // not told. Stop joins the worker, so its result is posted by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (marker.Tracked() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QCOMPARE(marker.Tracked(), std::uint64_t(1));
    marker.Stop();
    QCoreApplication::processEvents();
    QCOMPARE(found.count(), 0);
    QVERIFY(!marker.Running());
}

void TestLiveMarker::theTraceJoinsSkippedFramesButNotBlinks() {
    LiveTrace trace;
    // 12 s at 30 frames a second, the pupil drifting right by 3 px a second; frames 100 to 104
    // skipped for the screen, a blink from 8 s to 8.5 s.
    for (int n = 0; n < 360; ++n) {
        if (n >= 100 && n < 105)
            continue;
        const double t = n / kFps;
        trace.Add(Sample(t, !(t >= 8 && t < 8.5), 320 + 3 * t));
    }
    // Only the last 10 s are kept.
    QVERIFY(trace.Samples().front().seconds >= trace.Samples().back().seconds - 10 - 1e-9);
    AnalysisSettings settings;
    settings.calibrationPxPerDegree = 3;  // a degree a second
    const int columns = 600;              // 60 a second
    const LiveTrace::Grid grid = trace.ToGrid(columns, settings);
    QCOMPARE(grid.xDeg.size(), std::size_t(1));
    QCOMPARE(grid.pxPerDegree, 3.0);
    const auto& x = grid.xDeg[0];
    const auto& y = grid.yDeg[0];
    // The newest sample is the last column: about a degree a second, rising to the right.
    const double newest = 359 / kFps;
    const auto columnOf = [&](double t) {
        return static_cast<std::size_t>(std::lround((t - newest) * 60) + columns - 1);
    };
    QVERIFY(std::isfinite(x[columns - 1]));
    QVERIFY(std::abs((x[columnOf(11)] - x[columnOf(3)]) - 8.0) < 0.2);
    QVERIFY(std::abs(y[columnOf(5)]) < 1e-3);
    // Columns between samples are joined, also across the frames skipped (3.33 s to 3.5 s)...
    for (double t = 3.0; t < 4.0; t += 1.0 / 60)
        QVERIFY2(std::isfinite(x[columnOf(t)]), qPrintable(QString::number(t)));
    // ...but a blink is a gap.
    QVERIFY(!std::isfinite(x[columnOf(8.25)]));
    QVERIFY(std::isfinite(x[columnOf(8.6)]));
}

QTEST_MAIN(TestLiveMarker)
#include "tst_livemarker.moc"
