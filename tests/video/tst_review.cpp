// SPDX-License-Identifier: GPL-3.0-or-later
// Review of a recording through the window's pointer: the seek bar's presses and drags, the
// double click, and the picture's context menu (references, slow motion).
#include <QtTest>

#include <QApplication>
#include <QMenu>
#include <QTableView>

#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "headpose/headposehub.h"
#include "library/memotags.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "library/referencecopy.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"
#include "mainwindow/seekbar.h"
#include "mainwindow/tracestrip.h"
#include "platform/atomicfile.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "support/windowfixture.h"
#include "video/headmodel.h"
#include "video/playbackcontroller.h"
#include "video/recordingreader.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;

namespace {
constexpr int kFrames = 300;
constexpr char kRecordingName[] = "0000012320250303090507.wmv";

// A shown window in review of a recording of kFrames frames that carry their index; the poster
// is up and the marks span the bar.
struct Review {
    WindowFixture fixture;
    std::string path;

    bool Open(const std::string& name = kRecordingName) {
        if (!fixture.CreateShown())
            return false;
        g_settings.SetText(kSlotCaptureFps, "30");
        path = (fixture.Folder().Path() / name).string();
        if (!IndexedFrames::Write(path, cv::Size(320, 240), kFrames))
            return false;
        CKiravo2Dlg& dlg = fixture.Window();
        dlg.SetMode(2);
        dlg.Playback().SetSelectedPath(path);
        dlg.ShowPosterFrame(path);
        dlg.Playback().ResetMarks(dlg.Layout().seekBarLength);
        // The file's eye trace is measured in the background; the cases time what a press costs
        // the process, so they start once it is done.
        if (!QTest::qWaitFor([&dlg] { return dlg.Trace()->HasData(); }, 30000))
            return false;
        return dlg.Playback().FrameCount() == kFrames;
    }
    CKiravo2Dlg* Dlg() { return &fixture.Window(); }
    const LayoutResult& Layout() { return fixture.Window().Layout(); }
    // A point of the seek bar's zone: dx pixels from the bar's start, in its middle row.
    QPoint OnBar(int dx) { return {Layout().video.x + dx, Layout().seekBarTop + 14}; }
    // Below the bar's zone: leaving it ends a drag.
    QPoint BelowTheBar(int dx) { return {Layout().video.x + dx, Layout().seekBarTop + 70}; }
    QPoint PictureCentre() {
        const LayoutRect& video = Layout().video;
        return {video.x + video.w / 2, video.y + video.h / 2};
    }
    int FrameOf(int p) {
        const int length = Layout().seekBarLength;
        return std::min(std::clamp(p, 0, length) * kFrames / length, kFrames - 1);
    }
    PlaybackController& Playback() { return fixture.Window().Playback(); }
    // The index the picture shows, -1 without a picture.
    int Shown() {
        VideoSurface* surface = Dlg()->m_videoSurface;
        return surface->ShowsFrame() ? IndexedFrames::Decode(surface->CurrentFrame()) : -1;
    }
};

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

class TestReview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pressOnTheBarShowsThatFrame_data();
    void pressOnTheBarShowsThatFrame();
    void dragsOnTheBar_data();
    void dragsOnTheBar();
    void doubleClickOnTheBarPlays();
    void doubleClickOnThePicturePlaysOnce();
    void paintPutsTheReviewRight();
    void theEyeTraceFollowsAndSeeks();
    void marksToFrames_data();
    void marksToFrames();
    void seekBarFollowsThePositionSignal();
    void slowMotionKeepsFileTime();
    void clickWhileRecordingBurnsThePreset();
    void referenceFromTheContextMenu();
    void referenceByDraggingThePicture();
    void referenceRefused_data();
    void referenceRefused();
    void referenceCopyLeavesNothingOnFailure_data();
    void referenceCopyLeavesNothingOnFailure();
    void unreadableRecordingSaysWhy_data();
    void unreadableRecordingSaysWhy();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestReview::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestReview::init() {
    g_settings.ResetToDefaults();
}

void TestReview::pressOnTheBarShowsThatFrame_data() {
    QTest::addColumn<int>("dx");  // from the bar's start; 100000 + n: n from its end
    QTest::addColumn<bool>("seeks");
    QTest::newRow("first pixel") << 0 << true;
    QTest::newRow("a third") << -3 << true;  // -3: a third of the bar
    QTest::newRow("last pixel but one") << 99999 << true;
    QTest::newRow("the bar's end") << 100000 << true;
    QTest::newRow("15 px beyond the end") << 100015 << true;
    QTest::newRow("10 px before the start") << -10 << true;
    QTest::newRow("16 px before the start") << -16 << false;
}

// A press anywhere on the bar starts the playback held on exactly the frame of that pixel (frame
// p * N / L, whatever the file's key frames); a press beside the zone does nothing.
void TestReview::pressOnTheBarShowsThatFrame() {
    QFETCH(int, dx);
    QFETCH(bool, seeks);
    Review review;
    QVERIFY(review.Open());
    const int length = review.Layout().seekBarLength;
    if (dx == -3)
        dx = length / 3;
    else if (dx >= 90000)
        dx = dx - 100000 + length;
    QTRY_COMPARE(review.Shown(), 0);  // the poster
    QTest::mousePress(review.Dlg(), Qt::LeftButton, Qt::NoModifier, review.OnBar(dx));
    if (!seeks) {
        QTest::qWait(100);
        QVERIFY(!review.Playback().ThreadRunning());
        QVERIFY(!review.Playback().Held());
        return;
    }
    QVERIFY(review.Playback().Held());
    // Shown by the playback thread, held with the play symbol.
    QTRY_VERIFY(review.Dlg()->m_videoSurface->CurrentStamp().playSymbol);
    QCOMPARE(review.Shown(), review.FrameOf(dx));
    QVERIFY(review.Dlg()->m_timer1.isActive());
    // It stays held after the release, and a held playback sleeps (the end of the bar asks for
    // frame N, one past the last).
    QTest::mouseRelease(review.Dlg(), Qt::LeftButton, Qt::NoModifier, review.OnBar(dx));
    const double cpuBefore = ProcessCpuMs();
    QTest::qWait(500);
    QVERIFY2(ProcessCpuMs() - cpuBefore < 250,
             qPrintable(QStringLiteral("%1 ms").arg(ProcessCpuMs() - cpuBefore)));
    QCOMPARE(review.Shown(), review.FrameOf(dx));
    QVERIFY(review.Playback().Held());
}

void TestReview::dragsOnTheBar_data() {
    // The marks start at L/4 and 3L/4 (s and e below); offsets are pixels from them.
    QTest::addColumn<QString>("pressAt");    // "s+13": 13 pixels right of the start mark
    QTest::addColumn<QStringList>("moves");  // "out": below the bar's zone
    QTest::addColumn<QString>("startAfter");
    QTest::addColumn<QString>("endAfter");
    QTest::addColumn<QString>("heldAfter");  // the pixel whose frame is held at the end

    QTest::newRow("13 px right of the start mark grabs it")
        << "s+13" << QStringList{"s+43"} << "s+30"
        << "e"
        << "s+43";
    QTest::newRow("14 px right of it seeks instead") << "s+14" << QStringList{"s+44"} << "s"
                                                     << "e"
                                                     << "s+44";
    QTest::newRow("13 px left of the end mark grabs it") << "e-13" << QStringList{"e-33"} << "s"
                                                         << "e-20"
                                                         << "e-33";
    QTest::newRow("the start mark stays 20 px before the end mark")
        << "s" << QStringList{"e"} << "e-20"
        << "e"
        << "e";
    QTest::newRow("the start mark stops at 0") << "s+5" << QStringList{"0"} << "0"
                                               << "e"
                                               << "0";
    QTest::newRow("the end mark stays 20 px after the start mark") << "e" << QStringList{"s"} << "s"
                                                                   << "s+20"
                                                                   << "s";
    QTest::newRow("the end mark past the bar's end is brought back to L")
        << "e-10" << QStringList{"L+15"} << "s"
        << "L"
        << "L";
    QTest::newRow("leaving the zone ends the drag where it is")
        << "s" << QStringList{"s+10", "out", "s+60"} << "s+10"
        << "e"
        << "s+10";
}

// Marks move with the offset at which they were grabbed, keep 20 pixels apart and stay on the
// bar; the held frame follows the pointer; leaving the bar's zone ends the drag.
void TestReview::dragsOnTheBar() {
    QFETCH(QString, pressAt);
    QFETCH(QStringList, moves);
    QFETCH(QString, startAfter);
    QFETCH(QString, endAfter);
    QFETCH(QString, heldAfter);
    Review review;
    QVERIFY(review.Open());
    const int length = review.Layout().seekBarLength;
    const int s = length / 4;
    const int e = length * 3 / 4;
    review.Playback().SetMarks(s, e);
    const auto pixel = [&](const QString& text) {
        const QChar base = text.at(0);
        const int offset = text.size() > 1 ? text.mid(1).toInt() : 0;
        if (base == 's')
            return s + offset;
        if (base == 'e')
            return e + offset;
        if (base == 'L')
            return length + offset;
        return text.toInt();
    };
    CKiravo2Dlg* dlg = review.Dlg();
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier, review.OnBar(pixel(pressAt)));
    for (const QString& move : moves)
        QTest::mouseMove(dlg, move == "out" ? review.BelowTheBar(s) : review.OnBar(pixel(move)));
    QTest::mouseRelease(
        dlg, Qt::LeftButton, Qt::NoModifier,
        moves.last() == "out" ? review.BelowTheBar(s) : review.OnBar(pixel(moves.last())));
    QCOMPARE(review.Playback().DragStateNow(), int(PlaybackController::kNoDrag));
    // The next tick of timer 1 redraws the bar, which keeps the end mark on it.
    QTRY_VERIFY(review.Playback().MarkEnd() <= length);
    QCOMPARE(review.Playback().MarkStart(), pixel(startAfter));
    QCOMPARE(review.Playback().MarkEnd(), pixel(endAfter));
    QVERIFY(review.Playback().Held());
    QTRY_COMPARE(review.Shown(), review.FrameOf(pixel(heldAfter)));
}

// A double click on the bar plays on from the pressed frame; a click holds it again.
void TestReview::doubleClickOnTheBarPlays() {
    Review review;
    QVERIFY(review.Open());
    const QPoint at = review.OnBar(review.Layout().seekBarLength / 2);
    // The first click of a double click is a press and a release: it holds on the frame.
    QTest::mouseClick(review.Dlg(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(review.Shown(), review.FrameOf(review.Layout().seekBarLength / 2));
    QTest::mouseDClick(review.Dlg(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(!review.Playback().Held());
    QTRY_VERIFY(review.Shown() > review.FrameOf(review.Layout().seekBarLength / 2) + 5);
    QVERIFY(!review.Dlg()->m_videoSurface->CurrentStamp().playSymbol);
    // A single click on the bar holds it again, there.
    QTest::mouseClick(review.Dlg(), Qt::LeftButton, Qt::NoModifier,
                      review.OnBar(review.Layout().seekBarLength / 4));
    QVERIFY(review.Playback().Held());
    QTRY_VERIFY(review.Dlg()->m_videoSurface->CurrentStamp().playSymbol);
    QCOMPARE(review.Shown(), review.FrameOf(review.Layout().seekBarLength / 4));
}

// A double click on the picture starts the playback once: its second press is no click.
void TestReview::doubleClickOnThePicturePlaysOnce() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    const QPoint picture = review.PictureCentre();
    // Press, release, the double click in place of the second press, release.
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseDClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QVERIFY(review.Playback().ThreadRunning());
    QVERIFY(!review.Playback().Held());
    QTRY_VERIFY(review.Shown() > 10);
    QVERIFY(!dlg->m_videoSurface->CurrentStamp().playSymbol);
    // Another double click pauses it, once.
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseDClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QVERIFY(review.Playback().Held());
    QTRY_VERIFY(dlg->m_videoSurface->CurrentStamp().playSymbol);
}

void TestReview::marksToFrames_data() {
    QTest::addColumn<QList<int>>("markStartEndBarFrames");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("whole bar") << QList<int>{0, 400, 400, 300} << 0 << 300;
    QTest::newRow("middle half") << QList<int>{100, 300, 400, 300} << 75 << 150;
    QTest::newRow("end mark past the bar") << QList<int>{100, 500, 400, 300} << 75 << 225;
    QTest::newRow("frames rounded down") << QList<int>{1, 3, 400, 300} << 0 << 1;
    QTest::newRow("no bar yet") << QList<int>{0, 0, 0, 300} << 0 << 0;
    // A bar of 1,500 pixels over an hour at 30 frames a second does not overflow.
    QTest::newRow("long file") << QList<int>{750, 1500, 1500, 108000} << 54000 << 54000;
}

// The frames ">trim<" keeps: a mark at pixel p stands for frame p * N / L.
void TestReview::marksToFrames() {
    QFETCH(QList<int>, markStartEndBarFrames);
    QFETCH(int, first);
    QFETCH(int, count);
    const QList<int>& v = markStartEndBarFrames;
    const FrameRange range = MarksToFrames(v[0], v[1], v[2], v[3]);
    QCOMPARE(range.first, first);
    QCOMPARE(range.count, count);
}

// The seek bar follows the playback's position signal, not a timer: a seek through many frames
// is signalled at most once a screen refresh, and the last position always comes.
void TestReview::seekBarFollowsThePositionSignal() {
    // Before the window: its playback still signals as it goes, after this function's body.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> signalledAt;
    std::vector<int> positions;
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    PlaybackController& playback = review.Playback();
    connect(&playback, &PlaybackController::PositionChanged, this, [&](int frame) {
        signalledAt.push_back(clock.elapsed());
        positions.push_back(frame);
    });
    const auto expectedBar = [&] {
        SeekBarState state;
        state.length = review.Layout().seekBarLength;
        state.markStart = playback.MarkStart();
        state.markEnd = playback.MarkEnd();
        state.framePos = playback.Position();
        state.frameCount = playback.FrameCount();
        QImage bar = dlg->Panel(ctl::kSeekBarArea)->Image().copy();
        DrawSeekBarImage(bar, 1, state, QColor::fromRgb(dlg->ButtonFace()));
        return bar;
    };

    const int last = review.Layout().seekBarLength * 3 / 4;
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier,
                      review.OnBar(review.Layout().seekBarLength / 2));
    for (int dx = review.Layout().seekBarLength / 2; dx <= last; dx += 2) {
        QTest::mouseMove(dlg, review.OnBar(dx));
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, review.OnBar(last));
    QTRY_COMPARE(review.Shown(), review.FrameOf(last));
    QTRY_VERIFY(!positions.empty() && positions.back() == review.FrameOf(last));
    for (std::size_t i = 1; i < signalledAt.size(); ++i)
        QVERIFY2(signalledAt[i] - signalledAt[i - 1] >= kPositionSignalMs - 1,
                 qPrintable(QStringLiteral("%1 ms").arg(signalledAt[i] - signalledAt[i - 1])));
    // Timer 1 draws nothing in review: the bar shows the position because it was told.
    dlg->m_timer1.stop();
    QTRY_VERIFY(dlg->Panel(ctl::kSeekBarArea)->Image() == expectedBar());

    // A mark dragged alone redraws the bar too.
    const int start = playback.MarkStart();
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier, review.OnBar(start));
    QTest::mouseMove(dlg, review.OnBar(start + 30));
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier, review.OnBar(start + 30));
    QCOMPARE(playback.MarkStart(), start + 30);
    QTRY_VERIFY(dlg->Panel(ctl::kSeekBarArea)->Image() == expectedBar());
}

// The reviewed file is measured in the background; its trace shows under the seek bar, its cursor
// follows the playback and a press on it shows that frame. Outside review it is hidden.
void TestReview::theEyeTraceFollowsAndSeeks() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    TraceStrip* strip = dlg->Trace();
    QTRY_VERIFY_WITH_TIMEOUT(strip->HasData(), 30000);
    // A window of 1280 x 800 leaves no room under the bar; a clinic's screen does.
    QVERIFY(!strip->isVisible());
    dlg->resize(1600, 1000);
    QTRY_VERIFY(strip->isVisible());
    QCOMPARE(strip->Data().frameCount, kFrames);
    QVERIFY(strip->geometry().top() >= review.Layout().seekBarTop + review.Layout().seekBarHeight);
    QVERIFY(strip->geometry().bottom() < review.Layout().clientHeight);

    const int x = 40;
    const int frame = strip->FrameAt(x);
    QVERIFY(frame > 0);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(x, strip->height() / 2));
    QTRY_COMPARE(review.Shown(), frame);
    QVERIFY(review.Playback().Held());
    // The bar's position follows, and the strip's cursor follows a press on the bar.
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier,
                      review.OnBar(review.Layout().seekBarLength / 2));
    QTRY_COMPARE(strip->CursorFrame(), review.FrameOf(review.Layout().seekBarLength / 2));

    dlg->SetMode(1);
    QVERIFY(!strip->isVisible());
    dlg->SetMode(2);
    QVERIFY(strip->isVisible());

    // Leaving review stops the measuring of another file at once (a recording may follow), and
    // coming back starts it again.
    const std::string other =
        (review.fixture.Folder().Path() / "0000012320250303091000.wmv").string();
    QVERIFY(IndexedFrames::Write(other, cv::Size(320, 240), kFrames));
    dlg->Playback().SetSelectedPath(other);
    QVERIFY(dlg->Measuring());
    dlg->SetMode(1);
    QVERIFY(!dlg->Measuring());
    dlg->SetMode(2);
    QVERIFY(dlg->Measuring());
    QTRY_VERIFY_WITH_TIMEOUT(strip->HasData(), 30000);
}

// A paint in review puts back what something else changed: the controls of the mode, the seek
// bar and the picture of the file under review. While nothing changed the poster is not read
// again, and a playback is left to show its own frames.
void TestReview::paintPutsTheReviewRight() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    const QRgb range = qRgb(120, 120, 120);
    QImage& bar = dlg->Panel(ctl::kSeekBarArea)->Image();
    QTRY_COMPARE(bar.pixel(review.Layout().seekBarLength / 2 + 10, 2), range);
    QCOMPARE(review.Shown(), 0);

    dlg->m_videoSurface->ShowFill(Qt::white);
    bar.fill(Qt::red);
    dlg->Control(ctl::kSeekBarArea)->hide();
    dlg->Control(ctl::kAllListView)->show();
    dlg->update();
    QTRY_COMPARE(review.Shown(), 0);
    QTRY_VERIFY(dlg->Control(ctl::kSeekBarArea)->isVisible());
    QVERIFY(!dlg->Control(ctl::kAllListView)->isVisible());
    QCOMPARE(bar.pixel(review.Layout().seekBarLength / 2 + 10, 2), range);

    // Painted again with nothing changed: the poster stays as it is.
    const std::uint64_t shown = dlg->m_videoSurface->ShownSerial();
    dlg->repaint();
    QTest::qWait(50);
    QCOMPARE(dlg->m_videoSurface->ShownSerial(), shown);

    // Playing: the paint leaves the picture to the playback.
    const QPoint picture = review.PictureCentre();
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTRY_VERIFY(review.Shown() > 5);
    dlg->repaint();
    QTRY_VERIFY(review.Shown() > 15);
    QVERIFY(!review.Playback().Held());
}

// The context menu slows the playback to a quarter of the set rate; the position stays the
// file's own frame (the time display shows file time).
void TestReview::slowMotionKeepsFileTime() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    QMenu* menu = dlg->PictureMenu();
    QCOMPARE(menu->objectName(), QStringLiteral("153"));
    for (QAction* action : menu->actions())
        if (action->data().toInt() == -1)
            action->trigger();
    QCOMPARE(review.Playback().SpeedQuarters(), 1);
    const QPoint picture = review.PictureCentre();
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTRY_VERIFY(review.Shown() >= 1);
    // At 30 fps a second plays 30 frames; at a quarter of it, about 8. A slow machine only
    // shows fewer.
    QTest::qWait(1000);
    QVERIFY2(review.Playback().Position() <= 13,
             qPrintable(QString::number(review.Playback().Position())));
    review.Playback().StopAndJoin();
}

namespace {
// How many pixels drawing the head figure of pose over frame changes: few when the frame shows
// that figure already.
int FigureChanges(const cv::Mat& frame, const FigurePose& pose) {
    cv::Mat drawn = frame.clone();
    DrawHeadFigure(drawn, PostureSetting(), pose, true);
    cv::Mat diff;
    cv::absdiff(drawn, frame, diff);
    cv::Mat gray;
    cv::cvtColor(diff, gray, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(gray > 60);
}
}  // namespace

// In manual mode a click on the picture's top-left cell while recording puts the head turned to
// preset 7 into the frames of the file.
void TestReview::clickWhileRecordingBurnsThePreset() {
    WindowFixture fixture;
    fixture.UseCamera({640, 480, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotSaveFolder, fixture.Folder().Path().string());
    dlg->HeadPose().SetManualPreset(5);
    dlg->m_currentId = 123;
    dlg->SetMode(0);
    dlg->StartRecording();
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_videoSurface->PaintedFrames() >= 20, 15000);
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier,
                      QPoint(dlg->Layout().video.x + dlg->Layout().video.w / 6,
                             dlg->Layout().video.y + dlg->Layout().video.h / 6));
    const std::uint64_t clickedAt = dlg->m_videoSurface->PaintedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_videoSurface->PaintedFrames() >= clickedAt + 20, 15000);
    dlg->OnCommand(ctl::kStop);
    QTRY_COMPARE_WITH_TIMEOUT(dlg->AllListModel()->Count(), 1, 10000);

    const auto figurePose = [dlg] {
        const Quaternion q = dlg->HeadPose().Pose();
        return FigurePose{q.w, q.x, q.y, q.z};
    };
    const FigurePose preset7 = figurePose();
    dlg->HeadPose().SetManualPreset(5);
    const FigurePose preset5 = figurePose();
    RecordingReader reader;
    QVERIFY(reader.Open(dlg->AllListModel()->Entry(0).path));
    cv::Mat last;
    QVERIFY(reader.ReadFrame(reader.FrameCount() - 1, last));
    const int as7 = FigureChanges(last, preset7);
    const int as5 = FigureChanges(last, preset5);
    QVERIFY2(as7 * 3 < as5, qPrintable(QStringLiteral("%1 against %2").arg(as7).arg(as5)));
}

namespace {
// Checks the reference of the review's recording: the file plays, carries the memo as its tag,
// and is listed with the references and at the top of all recordings.
void CheckReference(Review& review) {
    const std::string target =
        (fs::path(review.path).parent_path() / "9900000020250303090507.wmv").string();
    RecordingLibrary& library = review.Dlg()->Library();
    QTRY_COMPARE(library.RefList()->Count(), 1);
    QVERIFY(fs::exists(target));
    QCOMPARE(library.RefList()->Entry(0).path, target);
    QCOMPARE(library.RefList()->Text(0, 0), std::string("0000012320250303"));
    QCOMPARE(library.AllList()->Entry(0).path, target);
    QCOMPARE(library.AllList()->Entry(0).id, std::string("99000000"));
    QCOMPARE(library.AllList()->Entry(0).memo, std::string("0000012320250303"));
    std::string memo;
    ReadMemoTag(target, memo);
    QCOMPARE(memo, std::string("0000012320250303"));
    RecordingReader reader;
    QVERIFY(reader.Open(target));
    QCOMPARE(reader.FrameCount(), kFrames);
    cv::Mat frame;
    QVERIFY(reader.ReadFrame(123, frame));
    QCOMPARE(IndexedFrames::Decode(frame), 123);
    // Nothing but the two files is left in the folder (no temporary).
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path()))
        files += entry.path().extension() == ".wmv" ||
                 entry.path().filename().string().find(".tmp-") != std::string::npos;
    QCOMPARE(files, 2);
    QCOMPARE(review.fixture.Messages().Count(), std::size_t(0));
}
}  // namespace

void TestReview::referenceFromTheContextMenu() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    const QPoint picture = review.PictureCentre();
    QTest::mousePress(dlg, Qt::RightButton, Qt::NoModifier, picture);
    QTRY_VERIFY(dlg->PictureMenu()->isVisible());
    QAction* registration = nullptr;
    for (QAction* action : dlg->PictureMenu()->actions())
        if (action->data().toInt() == cmd::kRegisterReference)
            registration = action;
    QVERIFY(registration);
    QCOMPARE(registration->text(), QStringLiteral("現ファイルを参照ファイル(左枠)へ登録"));
    registration->trigger();
    dlg->PictureMenu()->close();
    CheckReference(review);
    // Once registered, a second registration does nothing.
    dlg->OnCommand(cmd::kRegisterReference);
    QTest::qWait(200);
    QCOMPARE(dlg->Library().RefList()->Count(), 1);
    QCOMPARE(dlg->Library().AllList()->Count(), 1);
}

// A press on the picture released over the references registers the file too.
void TestReview::referenceByDraggingThePicture() {
    Review review;
    QVERIFY(review.Open());
    CKiravo2Dlg* dlg = review.Dlg();
    const QPoint picture = review.PictureCentre();
    const LayoutRect refs = review.Layout().hitRects[7];
    QTest::mousePress(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTest::mouseRelease(dlg, Qt::LeftButton, Qt::NoModifier,
                        QPoint(refs.x + refs.w / 2, refs.y + refs.h / 2));
    CheckReference(review);
    QVERIFY(!review.Playback().ThreadRunning());  // not a click on the picture
}

void TestReview::referenceRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("message");
    QTest::newRow("not a recording's name") << "patient-123-first-visit.wmv" << true;
    QTest::newRow("a year that is no recording's: nothing said")
        << "0000012319990303090507.wmv" << false;
    QTest::newRow("too short a path for a video") << "a.wmv" << false;
}

// A file whose name is not a recording's is not copied, and the operator is told why.
void TestReview::referenceRefused() {
    QFETCH(QString, name);
    QFETCH(bool, message);
    Review review;
    QVERIFY(review.Open(name.toStdString()));
    CKiravo2Dlg* dlg = review.Dlg();
    if (name == "a.wmv")
        dlg->Playback().SetSelectedPath("a.wmv");
    dlg->OnCommand(cmd::kRegisterReference);
    QTest::qWait(200);
    QCOMPARE(dlg->Library().RefList()->Count(), 0);
    QCOMPARE(dlg->Library().AllList()->Count(), 0);
    QCOMPARE(review.fixture.Messages().Count(), std::size_t(message ? 1 : 0));
    if (message)
        QCOMPARE(review.fixture.Messages().Texts().at(0), std::string(kNotARecordingNameText));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(review.fixture.Folder().Path()))
        files += entry.path().extension() == ".wmv" ||
                 entry.path().filename().string().find(".tmp-") != std::string::npos;
    QCOMPARE(files, 1);  // the recording alone
}

void TestReview::referenceCopyLeavesNothingOnFailure_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("the copy does not open as a video") << "not a video";
    QTest::newRow("the reference is there already") << "exists";
    QTest::newRow("the folder is gone") << "no folder";
    QTest::newRow("abandoned") << "cancel";
    QTest::newRow("the recording is gone") << "no source";
}

// A failed copy leaves no file and no temporary beside the target, touches a file already
// there, and says why.
void TestReview::referenceCopyLeavesNothingOnFailure() {
    QFETCH(QString, failure);
    TestFolder folder;
    const fs::path sourceFolder = folder.Path() / "gazou";
    const fs::path refFolder = folder.Path() / "refs";
    fs::create_directories(sourceFolder);
    fs::create_directories(refFolder);
    const std::string source = (sourceFolder / kRecordingName).string();
    QVERIFY(IndexedFrames::Write(source, cv::Size(320, 240), 10));
    const std::string target = (refFolder / "9900000020250303090507.wmv").string();
    if (failure == "no folder")
        fs::remove(refFolder);
    std::atomic<bool> cancel{failure == "cancel"};
    if (failure == "exists")
        std::ofstream(target) << "someone's file";
    if (failure == "no source")
        fs::remove(source);
    const std::string error = CopyAsReference(
        source, target, "memo", [&](const std::string&) { return failure != "not a video"; },
        &cancel);
    QVERIFY(!error.empty());
    if (failure == "no folder")
        return;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(refFolder))
        left.push_back(entry.path().filename().string());
    if (failure == "exists") {
        QCOMPARE(left, std::vector<std::string>{"9900000020250303090507.wmv"});
        std::string bytes;
        QVERIFY(ReadWholeFile(target, bytes));
        QCOMPARE(bytes, std::string("someone's file"));
    } else {
        QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
    }
}

void TestReview::unreadableRecordingSaysWhy_data() {
    QTest::addColumn<QString>("from");  // "ID list"; "all list", a double click; "all list Enter"
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");  // the end of the message after the path; "": none
    const struct {
        const char* file;
        const char* reason;
    } files[] = {
        {"readable", ""},
        {"gone", " cannot be found."},
        {"not a video", " cannot be read as a video: it is damaged."},
        {"cut", " cannot be read as a video: it is damaged."},
        {"zeroed", " cannot be read as a video: it is damaged."},
        {"empty", " has no frames."},
    };
    for (const char* from : {"ID list", "all list", "all list Enter"}) {
        for (const auto& f : files) {
            // A double click in the list of all recordings passes over a file that is gone.
            const bool silent = std::string(from) == "all list" && std::string(f.file) == "gone";
            QTest::addRow("%s, %s", from, f.file)
                << from << f.file << (silent ? QString() : QString::fromUtf8(f.reason));
        }
    }
}

// A row of the ID list whose file shows no picture opens the review with a message that names
// the file and says why; a readable one shows its first frame and says nothing.
void TestReview::unreadableRecordingSaysWhy() {
    QFETCH(QString, from);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg& dlg = fixture.Window();
    const std::string path = (fixture.Folder().Path() / kRecordingName).string();
    if (file == "readable" || file == "gone")
        QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 10));
    else if (file == "empty")
        QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 0));
    else if (file == "not a video")
        std::ofstream(path) << "not a video at all";
    if (file == "cut") {
        QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 10));
        fs::resize_file(path, 200);
    }
    if (file == "zeroed") {
        // The header still tells ten frames; what follows the data object's own header is zeros.
        QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 10));
        std::string bytes;
        QVERIFY(ReadWholeFile(path, bytes));
        const std::string dataObject(
            "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
        const std::size_t data = bytes.find(dataObject);
        QVERIFY(data != std::string::npos);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(data + 50), bytes.end(), '\0');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    dlg.AddRecordingEntry(path, "");
    dlg.m_currentId = 123;
    dlg.FillIdList(123);
    if (file == "gone")
        fs::remove(path);
    if (from == "ID list") {
        dlg.SetMode(1);
        QTableView* ids = dlg.ListView(ctl::kIdList);
        ids->selectionModel()->setCurrentIndex(
            ids->model()->index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(dlg.m_mode.load(), 2);
        QCOMPARE(dlg.Playback().SelectedPath(), path);
    } else {
        // The list of all recordings plays its file at once, by a double click or by Enter.
        dlg.OnCommand(ctl::kAllList);
        QTableView* all = dlg.ListView(ctl::kAllListView);
        all->selectionModel()->setCurrentIndex(
            all->model()->index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (from == "all list")
            dlg.OnListDoubleClick(ctl::kAllListView);
        else
            dlg.TogglePlayback();
    }
    const std::vector<std::string> texts = fixture.Messages().Texts();
    if (reason.isEmpty()) {
        QVERIFY(texts.empty());
        if (file != "gone")
            QTRY_VERIFY(IndexedFrames::Decode(dlg.m_videoSurface->CurrentFrame()) >= 0);
        return;
    }
    QCOMPARE(texts, std::vector<std::string>{"The recording " + path + reason.toStdString()});
    // Nothing plays: the operator reads why.
    QVERIFY(!dlg.Playback().ThreadRunning());
}

QTEST_MAIN(TestReview)
#include "tst_review.moc"
