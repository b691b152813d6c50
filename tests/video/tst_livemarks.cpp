// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil marks of the live view on the demo camera: the picture shows them and the live strip
// fills; a recording made while they are on keeps every frame and carries no mark in its pixels.
// And the calibration marked on a reviewed recording's trace.
#include <QtTest>

#include <QInputDialog>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "analysis/analysisjob.h"
#include "analysis/analysissettings.h"
#include "analysis/livemarker.h"
#include "app/kiravo2dlg.h"
#include "keypads/getnewid.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/tracestrip.h"
#include "mainwindow/tracestripdata.h"
#include "settings/demosources.h"
#include "settings/settings.h"
#include "support/onmodal.h"
#include "support/windowfixture.h"
#include "video/camera.h"
#include "video/democamera.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"
#include "videotestsupport.h"

namespace fs = std::filesystem;

namespace {
// A mark's green: no grey infrared picture, nor its captions, has a pixel like it.
bool MarkGreen(int r, int g, int b) {
    return g > r + 60 && g > b + 60;
}

int MarkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += MarkGreen(c.red(), c.green(), c.blue()) ? 1 : 0;
        }
    return n;
}

std::vector<fs::path> VideoFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".wmv")
            files.push_back(it->path());
    return files;
}

void WriteLiveMarking(const fs::path& folder, bool on) {
    AnalysisSettings settings;
    settings.liveMarking = on;
    QCOMPARE(SaveAnalysisSettings(folder, settings), std::string());
}
}  // namespace

class TestLiveMarks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theLiveViewMarksThePupilAndTheStripFills();
    void aMarkedRecordingKeepsEveryFrameAndNoMark_data();
    void aMarkedRecordingKeepsEveryFrameAndNoMark();
    void aCalibrationMarkedOnTheTraceIsSavedAndUsed();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestLiveMarks::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestLiveMarks::theLiveViewMarksThePupilAndTheStripFills() {
    WindowFixture fixture;
    // Tall enough for a strip between the seek bar and the status line.
    QVERIFY(fixture.CreateShown(1600, 1000));
    CKiravo2Dlg& dlg = fixture.Window();
    g_settings.SetText(kSlotCameraNumber, std::to_string(kDemoCameraNumber));
    dlg.SetMode(1);
    dlg.StartLiveView();
    QVERIFY(dlg.Marker().Running());
    VideoSurface* surface = dlg.m_videoSurface;
    QTRY_VERIFY_WITH_TIMEOUT(!surface->Marks().empty(), 15000);
    // The mark lies on the pupil of the frame shown (the demo eye moves a pixel or so a frame;
    // a quick phase moves it further).
    const cv::Point2d pupil = DemoPupilSeen(surface->CurrentFrame());
    const QPointF mark = surface->Marks().front();
    QVERIFY2(std::hypot(mark.x() - pupil.x, mark.y() - pupil.y) < 25,
             qPrintable(QStringLiteral("mark (%1, %2), pupil (%3, %4)")
                            .arg(mark.x())
                            .arg(mark.y())
                            .arg(pupil.x)
                            .arg(pupil.y)));
    QTRY_VERIFY(MarkPixels(surface->grab().toImage()) > 20);

    // The strip under the picture fills from the right with about a second of trace.
    TraceStrip* strip = dlg.LiveStrip();
    QVERIFY(strip->isVisible());
    QVERIFY(!strip->Seekable());
    QVERIFY(!dlg.Trace()->isVisible());
    const auto drawn = [strip] {
        if (strip->Data().eyes.empty())
            return 0;
        const auto& x = strip->Data().eyes[0].xDeg;
        return static_cast<int>(
            std::count_if(x.begin(), x.end(), [](float v) { return std::isfinite(v); }));
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn() > kLiveColumnsPerSecond, 15000);
    QVERIFY(std::isfinite(strip->Data().eyes[0].xDeg.back()));
    QVERIFY(!std::isfinite(strip->Data().eyes[0].xDeg.front()));

    // Review takes the marks and the strip down.
    dlg.Live().RequestStop();
    dlg.SetMode(2);
    QVERIFY(!dlg.Marker().Running());
    QVERIFY(surface->Marks().empty());
    QVERIFY(!strip->isVisible());
}

void TestLiveMarks::aMarkedRecordingKeepsEveryFrameAndNoMark_data() {
    QTest::addColumn<bool>("marking");
    QTest::newRow("marking on") << true;
    QTest::newRow("marking off") << false;
}

void TestLiveMarks::aMarkedRecordingKeepsEveryFrameAndNoMark() {
    QFETCH(bool, marking);
    WindowFixture fixture;
    WriteLiveMarking(fixture.Folder().Path(), marking);
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    g_settings.SetText(kSlotCameraNumber, std::to_string(kDemoCameraNumber));
    constexpr int kFrameLimit = 75;
    dlg.Recorder().SetFrameLimit(kFrameLimit);
    OnKeypad(
        [](CGetNewID* keypad) {
            TypeKeys(keypad, "4711");
            QTest::keyClick(keypad, Qt::Key_Return);
        },
        [&dlg] { return dlg.m_videoSurface->PaintedFrames() >= 5; });
    dlg.OnInitDialog();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);
    QCOMPARE(dlg.Marker().Running(), marking);
    const std::uint64_t trackedBefore = dlg.Marker().Tracked();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.AllListModel()->Count(), 1, 5000);
    // The marking ran while recording, or not at all.
    if (marking)
        QVERIFY2(dlg.Marker().Tracked() > trackedBefore + 10,
                 qPrintable(QString::number(dlg.Marker().Tracked() - trackedBefore)));
    else
        QCOMPARE(dlg.Marker().Offered(), std::uint64_t(0));
    QVERIFY(!dlg.Marker().Running());

    // Every pass from the 17th on is in the file.
    const std::vector<fs::path> files = VideoFiles(fixture.Folder().Path() / "gazou");
    QCOMPARE(files.size(), std::size_t(1));
    const FileFacts facts = InspectVideo(files[0].string());
    QVERIFY2(facts.framesRead >= kFrameLimit - 15, qPrintable(QString::number(facts.framesRead)));

    // No frame carries a mark: around the pupil the picture is grey as the camera gave it.
    cv::VideoCapture cap(files[0].string(), cv::CAP_ANY);
    cv::Mat frame;
    int frames = 0;
    while (cap.read(frame)) {
        ++frames;
        const cv::Point2d pupil = DemoPupilSeen(frame);
        const cv::Rect around =
            cv::Rect(static_cast<int>(pupil.x) - 40, static_cast<int>(pupil.y) - 40, 80, 80) &
            cv::Rect(0, 0, frame.cols, frame.rows);
        int green = 0;
        for (int y = around.y; y < around.y + around.height; ++y)
            for (int x = around.x; x < around.x + around.width; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                green += MarkGreen(p[2], p[1], p[0]) ? 1 : 0;
            }
        QVERIFY2(
            green == 0,
            qPrintable(
                QStringLiteral("frame %1: %2 green pixels at the pupil").arg(frames).arg(green)));
    }
    QCOMPARE(frames, facts.framesRead);
}

// Two fixations marked on the trace of a reviewed recording and the angle answered: the pixels a
// degree go to the analysis settings, and the trace's figures are made again with them.
void TestLiveMarks::aCalibrationMarkedOnTheTraceIsSavedAndUsed() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown(1600, 1000));
    CKiravo2Dlg& dlg = fixture.Window();
    const fs::path path = fixture.Folder().Path() / "0000471120261217103000.wmv";
    {
        cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30.0,
                               cv::Size(640, 480));
        QVERIFY(writer.isOpened());
        const DemoEyePainter painter(cv::Size(640, 480));
        cv::Mat frame;
        for (int i = 0; i < 150; ++i) {
            painter.Paint(frame, i / 30.0);
            writer.write(frame);
        }
    }
    dlg.SetMode(2);
    dlg.Playback().SetSelectedPath(path.string());
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Trace()->HasData(), 30000);
    const QString before = dlg.Trace()->Data().summary;

    // The demo eye at the start of a slow phase and near its end: two places some 6° apart.
    TraceStrip* strip = dlg.Trace();
    emit strip->FixationMarked(0, 3);
    QCOMPARE(LoadAnalysisSettings(fixture.Folder().Path()).calibrationPxPerDegree, 0.0);
    double asked = 0;
    OnModal<QInputDialog> answer([&asked](QInputDialog* dialog) {
        asked = dialog->doubleValue();
        dialog->setDoubleValue(6);
        dialog->accept();
    });
    emit strip->FixationMarked(1, 21);
    QCOMPARE(asked, kDefaultCalibrationAngle);
    const double saved = LoadAnalysisSettings(fixture.Folder().Path()).calibrationPxPerDegree;
    QVERIFY2(saved > 0, "the calibration is saved");
    QTRY_VERIFY_WITH_TIMEOUT(strip->HasData() && strip->Data().summary != before, 30000);
    QVERIFY(!dlg.Measuring());
    QCOMPARE(fixture.Messages().Count(), std::size_t(0));

    // The same marks called 60° apart: ten times off the eye's size. Asked, and "no" keeps the
    // calibration there was.
    const std::size_t asks = fixture.Messages().Count();
    fixture.Messages().QueueAnswer(IDNO);
    emit strip->FixationMarked(0, 3);
    OnModal<QInputDialog> far([](QInputDialog* dialog) {
        dialog->setDoubleValue(60);
        dialog->accept();
    });
    emit strip->FixationMarked(1, 21);
    QCOMPARE(fixture.Messages().Count(), asks + 1);
    QVERIFY(fixture.Messages().Texts().back().find("Keep this calibration?") != std::string::npos);
    QCOMPARE(LoadAnalysisSettings(fixture.Folder().Path()).calibrationPxPerDegree, saved);
}

QTEST_MAIN(TestLiveMarks)
#include "tst_livemarks.moc"
