// SPDX-License-Identifier: GPL-3.0-or-later
// The trace strip under the seek bar: which frames it shows, which frame a press asks for, and
// that what it paints lies where the data says.

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

#include "mainwindow/tracestrip.h"

namespace {

// 60 s at 30 fps of one eye: a saw-tooth horizontal trace (a fast phase to the right every
// second), the vertical trace flat, and no pupil for frames 300 to 329.
TraceStripData SawTooth() {
    TraceStripData d;
    d.fps = 30.0;
    d.frameCount = 1800;
    TraceStripData::Eye eye;
    for (int f = 0; f < d.frameCount; ++f) {
        const int inBeat = f % 30;
        float x = inBeat < 28 ? 4.0f - 8.0f * inBeat / 28.0f : -4.0f + 4.0f * (inBeat - 27);
        float y = 0.0f;
        if (f >= 300 && f < 330)
            x = y = std::numeric_limits<float>::quiet_NaN();
        eye.xDeg.push_back(x);
        eye.yDeg.push_back(y);
        if (inBeat == 28)
            eye.fastPhases.emplace_back(f, f + 1);
    }
    d.eyes.push_back(eye);
    d.windows.push_back({0, 300, "first 10 s"});
    d.windows.push_back({300, 600, "second 10 s"});
    d.summary = "R-beating, SPV 8.6°/s";
    return d;
}

}  // namespace

class TestTraceStrip : public QObject {
    Q_OBJECT
private slots:
    void viewFollowsTheCursor_data() {
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("first");
        QTest::newRow("start") << 0 << 0;
        QTest::newRow("middle") << 900 << 600;  // 20 s = 600 frames, centred
        QTest::newRow("end") << 1799 << 1200;
        QTest::newRow("past the end") << 5000 << 1200;
    }
    void viewFollowsTheCursor() {
        QFETCH(int, cursor);
        QFETCH(int, first);
        TraceStrip strip;
        strip.resize(600 + TraceStrip::kTextWidth, 120);
        strip.SetData(SawTooth());
        strip.SetCursorFrame(cursor);
        QCOMPARE(strip.ViewFirstFrame(), first);
        QCOMPARE(strip.FramesPerPixel(), 1.0);
    }

    void shortRecordingFillsTheStrip() {
        TraceStrip strip;
        strip.resize(300 + TraceStrip::kTextWidth, 120);
        TraceStripData d = SawTooth();
        d.frameCount = 150;  // 5 s: all of it is shown
        strip.SetData(d);
        strip.SetCursorFrame(100);
        QCOMPARE(strip.ViewFirstFrame(), 0);
        QCOMPARE(strip.FramesPerPixel(), 0.5);
        QCOMPARE(strip.FrameAt(299), 149);
    }

    void pressAndDragSeek() {
        TraceStrip strip;
        strip.resize(600 + TraceStrip::kTextWidth, 120);
        strip.SetData(SawTooth());
        strip.SetCursorFrame(900);
        QSignalSpy seeks(&strip, &TraceStrip::SeekRequested);
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(100, 60));
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.last().at(0).toInt(), 700);
        // The view stays put during the drag although the cursor moved.
        QTest::mouseMove(&strip, QPoint(500, 60));
        QCOMPARE(seeks.last().at(0).toInt(), 1100);
        QCOMPARE(strip.ViewFirstFrame(), 600);
        // Beyond the plot's right end: its last column, not the text beside it.
        QTest::mouseMove(&strip, QPoint(700, 60));
        QCOMPARE(seeks.last().at(0).toInt(), 1199);
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(700, 60));
        QCOMPARE(strip.CursorFrame(), 1199);
        QCOMPARE(strip.ViewFirstFrame(), 1199 - 300);
    }

    void nothingToSeekWithoutData() {
        TraceStrip strip;
        strip.resize(500, 100);
        QSignalSpy seeks(&strip, &TraceStrip::SeekRequested);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(seeks.count(), 0);
        strip.grab();  // paints without data
    }

    void textFollowsTheCursor() {
        TraceStrip strip;
        strip.SetData(SawTooth());
        strip.SetCursorFrame(10);
        QCOMPARE(strip.CursorText(), QString("first 10 s"));
        strip.SetCursorFrame(450);
        QCOMPARE(strip.CursorText(), QString("second 10 s"));
        strip.SetCursorFrame(1000);
        QCOMPARE(strip.CursorText(), QString());
    }

    // The trace is drawn in the upper row where the data puts it, the gap without a pupil is
    // left empty, and the fast phases are shaded.
    void paintsTheTraceWhereTheDataIs() {
        TraceStrip strip;
        strip.resize(600 + TraceStrip::kTextWidth, 200);
        strip.SetData(SawTooth());
        strip.SetCursorFrame(0);
        const QImage image = strip.grab().toImage();
        const auto traceInColumn = [&](int x, int top, int bottom) {
            for (int y = top; y < bottom; ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 120 && c.blue() < 120)
                    return y;
            }
            return -1;
        };
        // Frame 14 of a beat lies at 0° (the row's middle, y = 50 of a 100 px row): column 14.
        const int y = traceInColumn(14, 0, 100);
        QVERIFY2(y >= 46 && y <= 54, qPrintable(QString::number(y)));
        // No pupil in frames 300..329: nothing drawn there.
        QCOMPARE(traceInColumn(315, 0, 100), -1);
        // The fast phase of the first beat (frames 28 and 29) is shaded down to the lower row.
        const QColor fastPhase = image.pixelColor(28, 195);
        const QColor slowPhase = image.pixelColor(10, 195);
        QVERIFY(fastPhase.red() > slowPhase.red());
    }

    // The menu marks a calibration's fixation at the frame under the pointer; a strip that only
    // shows (the live trace) has no menu and does not seek.
    void menuMarksAFixation_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("fixation 1") << 0;
        QTest::newRow("fixation 2") << 1;
    }
    void menuMarksAFixation() {
        QFETCH(int, which);
        TraceStrip strip;
        strip.resize(600 + TraceStrip::kTextWidth, 120);
        strip.SetData(SawTooth());
        strip.SetCursorFrame(900);
        strip.show();
        QSignalSpy marked(&strip, &TraceStrip::FixationMarked);
        QStringList offered;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                offered << action->text();
            menu->actions().at(which)->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 60),
                                strip.mapToGlobal(QPoint(100, 60)));
        QApplication::sendEvent(&strip, &event);
        QCOMPARE(offered, (QStringList{TraceStrip::kMarkFixation1Text,
                                       TraceStrip::kMarkFixation2Text}));
        QCOMPARE(marked.count(), 1);
        QCOMPARE(marked.at(0).at(0).toInt(), which);
        QCOMPARE(marked.at(0).at(1).toInt(), 700);

        strip.SetSeekable(false);
        QSignalSpy seeks(&strip, &TraceStrip::SeekRequested);
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(100, 60));
        QCOMPARE(seeks.count(), 0);
        QApplication::sendEvent(&strip, &event);  // no menu opens: nothing waits here
        QCOMPARE(marked.count(), 1);
    }
};

QTEST_MAIN(TestTraceStrip)
#include "tst_tracestrip.moc"
