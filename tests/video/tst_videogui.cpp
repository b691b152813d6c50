// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/commandids.h"
#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "keypads/setmemo.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "settings/settings.h"
#include "support/controllerprobe.h"
#include "support/indexedframes.h"
#include "support/memoanswer.h"
#include "support/mjpegserver.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/camera.h"
#include "video/headmodel.h"
#include "video/liveview.h"
#include "video/pipeline.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"
#include "videotestsupport.h"

namespace fs = std::filesystem;

namespace {
// Starts a recording of ID 123 into folder, as the timer does once the camera is free.
void RecordInto(CKiravo2Dlg& dlg, const fs::path& folder) {
    g_settings.SetText(kSlotSaveFolder, folder.string());
    dlg.m_currentId = 123;
    dlg.SetMode(0);
    dlg.StartRecording();
}

std::vector<fs::path> VideoFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".wmv")
            files.push_back(it->path());
    return files;
}
}  // namespace

class TestVideoGui : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void setMemoTitleAndFont_data();
    void setMemoTitleAndFont();
    void ipCameraAddress_data();
    void ipCameraAddress();
    void cameraCommandsByMode_data();
    void cameraCommandsByMode();

    void framesOfAnyWidthShowUnsheared();
    void recordedFramesPaintAsTheirPlainScaling();
    void recordingScalingFollowsAntialiasing_data();
    void recordingScalingFollowsAntialiasing();
    void liveViewShowsAndClears_data();
    void liveViewShowsAndClears();
    void gridShowsWithoutAPicture();
    void recordingThroughTheWindow();
    void stopBeforeTheFirstPictureLeavesNoFile();
    void frameLimitStopsOnTheUiThread();
    void cameraOpenErrorEndsCleanly();
    void unwritableSaveFolderIsReported();
    void diskAtTheReserveStopsTheRecording();
    void durationsAreFilledForNewRows();
    void controllersWorkWithoutTheWindow();
    void clickOnThePicturePlaysPausesAndHolds();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestVideoGui::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestVideoGui::init() {
    g_settings.ResetToDefaults();
    UpdateCaptureSize();
}

void TestVideoGui::setMemoTitleAndFont_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("fontSetting");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("family");  // empty: the dialog's own font
    QTest::addColumn<double>("points");
    QTest::newRow("camera prompt, Arial 20") << QString::fromUtf8(kIpCameraPrompt) << "200,3"
                                             << "set the address of th ip camera"
                                             << "Arial" << 20.0;
    QTest::newRow("memo, Courier New 12") << "memo of x.wmv"
                                          << "120,5"
                                          << "set the memo"
                                          << "Courier New" << 12.0;
    QTest::newRow("no comma keeps the dialog font") << "memo"
                                                    << "200"
                                                    << "set the memo"
                                                    << "" << 0.0;
    QTest::newRow("type 0 keeps the dialog font") << "memo"
                                                  << "200,0"
                                                  << "set the memo"
                                                  << "" << 0.0;
    QTest::newRow("https alone is not http:") << "https://x"
                                              << "200,0"
                                              << "set the memo"
                                              << "" << 0.0;
}

void TestVideoGui::setMemoTitleAndFont() {
    QFETCH(QString, prompt);
    QFETCH(QString, fontSetting);
    QFETCH(QString, title);
    QFETCH(QString, family);
    QFETCH(double, points);
    g_settings.SetText(kSlotListFont, fontSetting.toStdString());
    CSetMemo dialog;
    QCOMPARE(dialog.objectName(), QString("145"));
    dialog.m_prompt = prompt;
    dialog.m_text = QStringLiteral("initial");
    dialog.show();
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("1002"))->text(), prompt);
    QCOMPARE(dialog.m_edit->text(), QString("initial"));
    QCOMPARE(dialog.m_edit->objectName(), QString("1001"));
    if (family.isEmpty()) {
        QCOMPARE(dialog.m_edit->font(), dialog.font());
    } else {
        QCOMPARE(dialog.m_edit->font().family(), family);
        QCOMPARE(dialog.m_edit->font().pointSizeF(), points);
    }
    dialog.m_edit->setText(QStringLiteral("typed"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(IDOK));
    QCOMPARE(dialog.m_text, QString("typed"));
}

void TestVideoGui::ipCameraAddress_data() {
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("refused");
    QTest::newRow("http address") << "http://10.1.1.5:8080/video" << true
                                  << "http://10.1.1.5:8080/video" << false;
    QTest::newRow("rtsp address") << "rtsp://10.1.1.5:554/stream1" << true
                                  << "rtsp://10.1.1.5:554/stream1" << false;
    QTest::newRow("rtsp of 10 characters") << "rtsp://1.2" << true << "" << true;
    QTest::newRow("capital HTTP") << "HTTP://10.1.1.5:8080/video" << true << "" << true;
    QTest::newRow("cancelled") << "http://10.9.9.9:8080/video" << false << "http://old.example:80/x"
                               << false;
}

void TestVideoGui::ipCameraAddress() {
    QFETCH(QString, entered);
    QFETCH(bool, ok);
    QFETCH(QString, stored);
    QFETCH(bool, refused);
    WindowFixture fixture;
    ScriptedMessages& messages = fixture.Messages();
    QVERIFY(fixture.Create());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotIpCameraAddress, "http://old.example:80/x");
    MemoAnswer answer(entered, ok);
    dlg->OnCommand(cmd::kIpCameraAddress);
    QCOMPARE(answer.m_title, QString("set the address of th ip camera"));
    QCOMPARE(answer.m_prompt, QString::fromUtf8(kIpCameraPrompt));
    QCOMPARE(answer.m_initial, QString("http://old.example:80/x"));
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotIpCameraAddress)), stored);
    if (refused) {
        QCOMPARE(messages.Count(), std::size_t(1));
        QCOMPARE(QString::fromStdString(messages.Texts()[0]), QString("\tInvalid string !"));
    } else {
        QCOMPARE(messages.Count(), std::size_t(0));
    }
}

void TestVideoGui::cameraCommandsByMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<bool>("recordingCleared");
    QTest::addColumn<bool>("liveCleared");
    QTest::addColumn<bool>("restart");
    QTest::newRow("Camera 2 in review") << 2 << cmd::kCamera2 << "1" << true << true << false;
    QTest::newRow("IP_Camera in review") << 2 << cmd::kIpCamera << "9" << false << false << false;
    QTest::newRow("Camera 1 while recording") << 0 << cmd::kCamera1 << "0" << true << true << true;
    QTest::newRow("Camera 5 while recording") << 0 << cmd::kCamera5 << "4" << true << true << true;
    QTest::newRow("IP_Camera while recording")
        << 0 << cmd::kIpCamera << "9" << true << false << true;
    QTest::newRow("IP_Camera in the list of all")
        << 3 << cmd::kIpCamera << "9" << true << false << true;
    // The demo camera leaves a live view alone, like the network camera; a recording restarts.
    QTest::newRow("Demo camera in review")
        << 2 << cmd::kDemoCamera << "7" << false << false << false;
    QTest::newRow("Demo camera while recording")
        << 0 << cmd::kDemoCamera << "7" << true << false << true;
}

void TestVideoGui::cameraCommandsByMode() {
    QFETCH(int, mode);
    QFETCH(int, command);
    QFETCH(QString, slot);
    QFETCH(bool, recordingCleared);
    QFETCH(bool, liveCleared);
    QFETCH(bool, restart);
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    dlg->SetMode(mode);
    g_settings.SetText(kSlotCameraNumber, "3");
    ControllerProbe::SetRecording(dlg->Recorder(), true);
    ControllerProbe::SetLiveWanted(dlg->Live(), true);
    dlg->Playback().SetMarks(40, 70);
    ControllerProbe::SetPosition(dlg->Playback(), 12);
    dlg->m_restartCountdown = 0;
    dlg->OnCommand(command);
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotCameraNumber)), slot);
    QCOMPARE(!dlg->Recorder().Recording(), recordingCleared);
    QCOMPARE(!dlg->Live().Wanted(), liveCleared);
    QCOMPARE(dlg->m_restartCountdown, restart ? 10 : 0);
    QCOMPARE(dlg->Playback().MarkStart(), restart ? 0 : 40);
    QCOMPARE(dlg->Playback().Position(), restart ? 0 : 12);
    dlg->Recorder().RequestStop();
    dlg->Live().RequestStop();
}

void TestVideoGui::framesOfAnyWidthShowUnsheared() {
    for (int width : {642, 641, 640, 333}) {
        VideoSurface surface(nullptr);
        surface.resize(width, 240);
        surface.show();
        cv::Mat frame(240, width, CV_8UC3, cv::Scalar(255, 0, 0));                           // blue
        frame(cv::Rect(width / 2, 0, width - width / 2, 240)).setTo(cv::Scalar(0, 0, 255));  // red
        FrameStamp stamp;
        stamp.seq = 1;
        stamp.smooth = false;
        surface.Present(frame, stamp);
        QTRY_COMPARE(surface.PaintedFrames(), std::uint64_t(1));
        const QImage shown = surface.grab().toImage();
        for (int y : {0, 120, 239}) {
            QCOMPARE(QColor(shown.pixel(2, y)), QColor(Qt::blue));
            QCOMPARE(QColor(shown.pixel(width / 2 - 2, y)), QColor(Qt::blue));
            QCOMPARE(QColor(shown.pixel(width / 2 + 2, y)), QColor(Qt::red));
            QCOMPARE(QColor(shown.pixel(width - 2, y)), QColor(Qt::red));
        }
    }
}

// A recorded frame is scaled by the paint itself, into the window's picture: the pixels are those
// of OpenCV's plain scaling, wherever the area lies in the window, and the frame the surface shows
// is the recording's own buffer (given read-only), not a copy.
void TestVideoGui::recordedFramesPaintAsTheirPlainScaling() {
    QWidget window;
    window.resize(1400, 800);
    VideoSurface* surface = new VideoSurface(&window);
    surface->setGeometry(37, 21, 1332, 749);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 256);
    FrameStamp stamp;
    stamp.seq = 1;
    stamp.smooth = false;
    stamp.readOnly = true;
    surface->Present(frame, stamp);
    QTRY_COMPARE(surface->PaintedFrames(), std::uint64_t(1));
    QCOMPARE(surface->CurrentFrame().data, frame.data);
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(1332, 749), 0, 0, cv::INTER_NEAREST);
    const auto matches = [&](const QImage& shown, QPoint at) {
        const QImage image = shown.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < scaled.rows; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(at.y() + y));
            for (int x = 0; x < scaled.cols; ++x) {
                const cv::Vec3b p = scaled.at<cv::Vec3b>(y, x);
                if (line[at.x() + x] != qRgb(p[2], p[1], p[0]))
                    return false;
            }
        }
        return true;
    };
    QVERIFY(matches(surface->grab().toImage(), QPoint(0, 0)));
    QVERIFY(matches(window.grab().toImage(), QPoint(37, 21)));
    // Painted where it lies in the window, and nowhere beside it.
    const QImage whole = window.grab().toImage();
    QCOMPARE(whole.pixel(36, 400), window.palette().window().color().rgb());
    QCOMPARE(whole.pixel(37 + 1332, 400), window.palette().window().color().rgb());
    // A frame copied in (not read-only) is shown from the surface's own copy.
    stamp.seq = 2;
    stamp.readOnly = false;
    surface->Present(frame, stamp);
    QTRY_COMPARE(surface->CurrentStamp().seq, std::uint64_t(2));
    QVERIFY(surface->CurrentFrame().data != frame.data);
    QVERIFY(matches(surface->grab().toImage(), QPoint(0, 0)));
}

// "(*)Antialiasing" on: the recording's picture is scaled plainly; off: the area keeps the scaling
// it had (smooth after a live view or a still, plain after a recording that asked for it).
void TestVideoGui::recordingScalingFollowsAntialiasing_data() {
    QTest::addColumn<QString>("antialiasing");
    QTest::addColumn<bool>("smoothBefore");
    QTest::addColumn<bool>("smoothWhileRecording");
    QTest::newRow("on, after a live view") << "1" << true << false;
    QTest::newRow("on, after a plain picture") << "1" << false << false;
    QTest::newRow("off, after a live view") << "0" << true << true;
    QTest::newRow("off, after a plain picture") << "0" << false << false;
}

void TestVideoGui::recordingScalingFollowsAntialiasing() {
    QFETCH(QString, antialiasing);
    QFETCH(bool, smoothBefore);
    QFETCH(bool, smoothWhileRecording);
    g_settings.SetText(kSlotAntialiasing, antialiasing.toStdString());
    g_settings.SetText(kSlotSensorMode, "3");  // no grid over the picture
    VideoSurface surface(nullptr);
    surface.resize(500, 375);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    cv::Mat before(240, 320, CV_8UC3, cv::Scalar(10, 20, 30));
    FrameStamp stamp;
    stamp.seq = 1000;
    stamp.smooth = smoothBefore;
    surface.Present(before, stamp);
    QTRY_COMPARE(surface.CurrentStamp().seq, std::uint64_t(1000));

    TestFolder folder;
    NumberedSource source(320, 240);
    std::atomic<bool> recording{true};
    std::atomic<int> elapsed{0};
    RecordingParams params;
    params.path = folder.File("00000123.wmv").string();
    params.id = 123;
    params.fps = 30;
    params.width = 320;
    params.height = 240;
    params.frameLimit = 20;
    RecordingHooks hooks;
    hooks.show = [&](const cv::Mat& frame, const FrameStamp& shown) {
        surface.Present(frame, shown);
    };
    RecordingReport report;
    std::thread thread([&] { report = RunRecording(source, params, recording, elapsed, hooks); });
    thread.join();
    QCOMPARE(report.framesRead, 21);
    // A recorded frame is shown (the ones the screen could not keep up with were dropped).
    QTRY_VERIFY(surface.CurrentStamp().seq <= 20);
    QCOMPARE(surface.CurrentStamp().smooth, smoothWhileRecording);
    // The picture painted is the plain scaling of the frame exactly when that was asked for.
    cv::Mat plain;
    cv::resize(surface.CurrentFrame(), plain, cv::Size(500, 375), 0, 0, cv::INTER_NEAREST);
    const QImage shown = surface.grab().toImage().convertToFormat(QImage::Format_RGB888);
    cv::Mat painted;
    cv::cvtColor(cv::Mat(375, 500, CV_8UC3, const_cast<uchar*>(shown.constBits()),
                         static_cast<std::size_t>(shown.bytesPerLine())),
                 painted, cv::COLOR_RGB2BGR);
    QCOMPARE(cv::norm(painted, plain, cv::NORM_INF) == 0, !smoothWhileRecording);
}

void TestVideoGui::liveViewShowsAndClears_data() {
    QTest::addColumn<QString>("sensorMode");
    QTest::addColumn<int>("countdown");
    QTest::newRow("manual, nothing pending: grid, then cleared") << "0" << 0;
    QTest::newRow("phone, recording pending: last frame stays") << "3" << 5;
}

void TestVideoGui::liveViewShowsAndClears() {
    QFETCH(QString, sensorMode);
    QFETCH(int, countdown);
    WindowFixture fixture;
    fixture.UseCamera({320, 240, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotSensorMode, sensorMode.toStdString());
    VideoSurface* surface = dlg->m_videoSurface;
    dlg->SetMode(1);
    dlg->StartLiveView();
    QVERIFY(dlg->Live().Wanted());
    QTRY_VERIFY_WITH_TIMEOUT(surface->PaintedFrames() >= 5, 10000);
    // Scaled to the capture size, smooth, with the grid only in manual mode.
    QCOMPARE(surface->CurrentFrame().cols, 640);
    QCOMPARE(surface->CurrentFrame().rows, 480);
    QVERIFY(surface->CurrentStamp().smooth);
    QCOMPARE(surface->CurrentStamp().grid, sensorMode == "0");
    dlg->m_recordStartCountdown = countdown;
    dlg->Live().RequestStop();
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    dlg->Live().JoinEnded();
    if (countdown == 0) {
        QTRY_VERIFY(!surface->ShowsFrame());
        QCOMPARE(surface->FillColor(), kEmptyVideoColor);
    } else {
        QTest::qWait(50);  // the queued clear would have come by now
        QVERIFY(surface->ShowsFrame());
    }
    dlg->m_recordStartCountdown = 0;
}

void TestVideoGui::gridShowsWithoutAPicture() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    // A camera that does not answer: the live view gets no picture at all.
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, "http://127.0.0.1:1/camera.mjpg");
    g_settings.SetText(kSlotSensorMode, "0");
    VideoSurface* surface = dlg->m_videoSurface;
    dlg->SetMode(1);
    dlg->StartLiveView();
    // The grid of the head position by hand is drawn over the empty area.
    QTRY_VERIFY_WITH_TIMEOUT(surface->ShowsGrid(), 10000);
    QVERIFY(!surface->ShowsFrame());
    const auto lineAt = [&](int x, int y) {
        const QImage shown = surface->grab().toImage();
        return QColor(shown.pixel(x, y)) == QColor(Qt::black);
    };
    const int w = surface->width();
    const int h = surface->height();
    QVERIFY(lineAt(w / 3, h / 2));
    QVERIFY(lineAt(w / 2, (2 * h) / 3));
    QVERIFY(!lineAt(w / 6, h / 6));
    // A sensor takes over: the grid goes; by hand again: it comes back.
    g_settings.SetText(kSlotSensorMode, "3");
    QTRY_VERIFY(!surface->ShowsGrid());
    QVERIFY(!lineAt(w / 3, h / 2));
    g_settings.SetText(kSlotSensorMode, "0");
    QTRY_VERIFY(surface->ShowsGrid());
    dlg->Live().RequestStop();
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    dlg->Live().JoinEnded();
    // Cleared as the live view ends.
    QTRY_VERIFY(!surface->ShowsGrid());
    QCOMPARE(surface->FillColor(), kEmptyVideoColor);
}

void TestVideoGui::recordingThroughTheWindow() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    fixture.UseCamera({640, 480, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    RecordInto(*dlg, folder.Path());
    VideoSurface* surface = dlg->m_videoSurface;
    QTRY_VERIFY_WITH_TIMEOUT(surface->PaintedFrames() >= 25, 15000);
    QVERIFY(!surface->CurrentStamp().smooth);  // plain scaling while recording
    QVERIFY(surface->CurrentStamp().grid);     // head position by hand (sensor mode 0)
    dlg->OnCommand(ctl::kStop);

    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 5000);
    QVERIFY(!dlg->Recorder().ThreadRunning());
    const std::vector<fs::path> files = VideoFiles(folder.Path());
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(files[0].filename().string().substr(0, 8), std::string("00000123"));
    QCOMPARE(QString::fromStdString(dlg->Playback().SelectedPath()),
             QString::fromStdString(files[0]));
    QCOMPARE(dlg->AllListModel()->Count(), 1);
    QCOMPARE(QString::fromStdString(dlg->AllListModel()->Entry(0).path),
             QString::fromStdString(files[0]));
    // Listed only once the file was closed: the file holds every frame written.
    const FileFacts facts = InspectVideo(files[0].string());
    QCOMPARE(facts.fourcc, std::string("WMV2"));
    QVERIFY(facts.framesRead >= 25 - 16);
    QCOMPARE(dlg->Playback().FrameCount(), facts.countProperty);
    // The poster: the first frame with the play symbol.
    QVERIFY(surface->ShowsFrame());
    QCOMPARE(surface->CurrentFrame().cols, 640);
    // The seek bar is reset: the whole bar is the range between the marks.
    QCOMPARE(dlg->Panel(ctl::kSeekBarArea)->Image().pixel(dlg->Layout().seekBarLength / 2 + 10, 2),
             qRgb(120, 120, 120));
    // The new recording is selected at the end of the ID list.
    QTableView* idList = dlg->ListView(ctl::kIdList);
    QVERIFY(idList);
    QCOMPARE(idList->currentIndex().row(), idList->model()->rowCount() - 1);
    QCOMPARE(messages.Count(), std::size_t(0));

    // A second stop (Enter pressed twice) lists nothing more.
    dlg->OnCommand(ctl::kStop);
    QCOMPARE(dlg->AllListModel()->Count(), 1);
}

void TestVideoGui::stopBeforeTheFirstPictureLeavesNoFile() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    // Slow: "stop" comes within the first 16 frames.
    fixture.UseCamera({320, 240, 5});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    RecordInto(*dlg, folder.Path());
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_videoSurface->PaintedFrames() >= 2, 15000);
    dlg->OnCommand(ctl::kStop);
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 5000);
    QTRY_VERIFY(!dlg->Recorder().ThreadRunning());
    // No file, no row, and the status line says why.
    QVERIFY(VideoFiles(folder.Path()).empty());
    QCOMPARE(dlg->AllListModel()->Count(), 0);
    QCOMPARE(dlg->IdListModel()->rowCount(), 0);
    QCOMPARE(messages.Count(), std::size_t(0));
    QCOMPARE(messages.Statuses(), std::vector<std::string>{kNothingRecordedText});
    QVERIFY(!dlg->m_videoSurface->ShowsFrame());
}

void TestVideoGui::frameLimitStopsOnTheUiThread() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    fixture.UseCamera({320, 240, 60});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotCaptureSize, "320,240");
    UpdateCaptureSize();
    fs::create_directory(folder.Path() / "gazou");  // made at start-up
    dlg->m_currentId = 77;
    dlg->Recorder().SetFrameLimit(30);
    dlg->SetMode(0);
    dlg->StartRecording();
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 15000);
    QVERIFY(!dlg->Recorder().Recording());
    const std::vector<fs::path> files = VideoFiles(folder.Path() / "gazou");
    QCOMPARE(files.size(), std::size_t(1));
    const FileFacts facts = InspectVideo(files[0].string());
    QCOMPARE(facts.framesRead, 30 - 15);
    QCOMPARE(facts.width, 320);
    QCOMPARE(dlg->AllListModel()->Count(), 1);
    QCOMPARE(messages.Count(), std::size_t(0));
}

void TestVideoGui::cameraOpenErrorEndsCleanly() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, "http://127.0.0.1:1/camera.mjpg");
    g_settings.SetText(kSlotSaveFolder, folder.Path().string());
    dlg->m_currentId = 5;
    dlg->SetMode(0);
    dlg->StartRecording();
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 15000);
    QVERIFY(!dlg->Recorder().Recording());
    QVERIFY(!dlg->Recorder().ThreadRunning());
    QCOMPARE(messages.Texts(), std::vector<std::string>{"Camera Open-error!"});
    QCOMPARE(dlg->AllListModel()->Count(), 0);
    QVERIFY(VideoFiles(folder.Path()).empty());
    QVERIFY(!dlg->m_videoSurface->ShowsFrame());
    // "stop" afterwards does not list the file that was never written either.
    dlg->OnCommand(ctl::kStop);
    QCOMPARE(dlg->AllListModel()->Count(), 0);
}

void TestVideoGui::unwritableSaveFolderIsReported() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    fixture.UseCamera({320, 240, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    const fs::path missing = folder.Path() / "unplugged-drive" / "videos";
    g_settings.SetText(kSlotSaveFolder, missing.string());
    dlg->m_currentId = 5;
    dlg->SetMode(0);
    dlg->StartRecording();
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 15000);
    QCOMPARE(messages.Count(), std::size_t(1));
    const QString text = QString::fromStdString(messages.Texts()[0]);
    QVERIFY2(text.contains(QString::fromStdString(missing.string())), qPrintable(text));
    QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
    QCOMPARE(dlg->AllListModel()->Count(), 0);
    QVERIFY(!fs::exists(missing));
}

// The save folder on a disk barely bigger than the reserve: a short recording fits and begins;
// once another program has taken the disk down to the reserve the recording ends by itself, its
// file kept, listed and playable, and the operator is told why.
void TestVideoGui::diskAtTheReserveStopsTheRecording() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    SmallDisk disk(folder.Path() / "smalldisk", "240m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    ScriptedMessages& messages = fixture.Messages();
    fixture.UseCamera({640, 480, 30});
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    // Twenty seconds at 640x480 take some 27 MB at the encoder's rate: with the reserve, that fits.
    dlg->Recorder().SetFrameLimit(30 * 20);
    RecordInto(*dlg, folder.Path() / "smalldisk");
    QCOMPARE(dlg->m_mode.load(), 0);
    // Waits for the file as the writer begins it, with its ASF header: before the first picture
    // the recording checks that the folder takes data with a file of zeros at the same path,
    // which comes and goes.
    std::string path;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            path = dlg->Recorder().RecordingPath();
            std::ifstream in(path, std::ios::binary);
            char head[4] = {};
            return !path.empty() && in.read(head, sizeof head) &&
                   std::memcmp(head, "\x30\x26\xB2\x75", sizeof head) == 0;
        }(),
        10000);
    disk.FillTo(190 * kMegabyte);
    QElapsedTimer timer;
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 5000);
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!dlg->Recorder().Recording());
    QTRY_VERIFY(!dlg->Recorder().ThreadRunning());
    QCOMPARE(dlg->AllListModel()->Count(), 1);
    QCOMPARE(dlg->AllListModel()->Entry(0).path, path);
    QCOMPARE(dlg->Playback().SelectedPath(), path);
    const FileFacts facts = InspectVideo(path);
    QVERIFY(facts.framesRead > 0);
    QCOMPARE(facts.countProperty, facts.framesRead);
    // Told in a message over the review, and in the status line.
    QCOMPARE(messages.Count(), std::size_t(1));
    const QString text = QString::fromStdString(messages.Texts()[0]);
    for (const QString& part :
         {QStringLiteral("nearly full"), QStringLiteral("200 MB are kept free"),
          QStringLiteral("kept and listed"), QString::fromStdString(path)})
        QVERIFY2(text.contains(part), qPrintable(text));
    // (A sanitizer's build on a busy machine may not keep up with the camera's 30 frames a
    // second: the rate's warning is left aside.)
    std::vector<std::string> statuses = messages.Statuses();
    std::erase_if(statuses,
                  [](const std::string& s) { return s.starts_with("The camera delivers "); });
    QCOMPARE(statuses.size(), std::size_t(1));
    const QString status = QString::fromStdString(statuses[0]);
    QVERIFY2(status.contains(QString::fromStdString(path)), qPrintable(status));
    QVERIFY2(status.contains("200 MB are kept free"), qPrintable(status));
}

void TestVideoGui::durationsAreFilledForNewRows() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    const std::string path = folder.File("0000000120250303090507.wmv").string();
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30,
                               cv::Size(160, 120), true);
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(80));
        for (int i = 0; i < 75; ++i)
            writer << frame;
    }
    RecordingListModel* all = dlg->AllListModel();
    all->AppendEntry({"00000001", "2025-03-03 09:05", "0", "", path});
    all->AppendEntry({"00000001", "2025-03-03 09:06", "1m40s", "", path});
    dlg->FillListDurations();
    QCOMPARE(QString::fromStdString(all->Entry(0).duration), QString(" 02s"));
    QCOMPARE(QString::fromStdString(all->Entry(1).duration), QString("1m40s"));
}

// The live view and the recordings need no main window: a surface, a camera and a folder.
void TestVideoGui::controllersWorkWithoutTheWindow() {
    TestFolder folder;
    ScriptedMessages messages;
    g_settings.ResetToDefaults();
    UpdateCaptureSize();
    MjpegServer camera({320, 240, 30});
    QVERIFY(camera.Start());
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, camera.Url());
    InitHeadModel();
    VideoSurface surface(nullptr);
    surface.resize(320, 240);
    surface.show();

    LiveView live(&surface);
    QSignalSpy ended(&live, &LiveView::Ended);
    live.Start();
    QTRY_VERIFY_WITH_TIMEOUT(surface.PaintedFrames() > 0, 15000);
    live.RequestStop();
    QVERIFY(ended.wait(15000));
    QVERIFY(!live.ThreadRunning());

    fs::create_directory(folder.Path() / "gazou");
    RecordingController recorder;
    QSignalSpy started(&recorder, &RecordingController::ThreadStarted);
    recorder.SetShow(
        [&](const cv::Mat& frame, const FrameStamp& stamp) { surface.Present(frame, stamp); });
    recorder.Start(42, folder.Path());
    QVERIFY(started.wait(15000));
    // Past the frames that are shown but not written.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ElapsedMs() >= 1500, 15000);
    QCOMPARE(recorder.Stop(), RecordingController::StopOutcome::Finished);
    QCOMPARE(recorder.Stop(), RecordingController::StopOutcome::AlreadyStopped);
    const std::optional<FinishedRecording> finished = recorder.TakeFinished();
    QVERIFY(finished);
    QVERIFY(finished->report.FileWritten());
    QCOMPARE(fs::path(finished->path).parent_path(), folder.Path() / "gazou");
    QCOMPARE(fs::path(finished->path).filename().string().substr(0, 8), std::string("00000042"));
    QVERIFY(InspectVideo(finished->path).framesRead > 0);
    // Handed over once: the window lists it once.
    QVERIFY(!recorder.TakeFinished());
    QCOMPARE(messages.Count(), std::size_t(0));
}

// Review: a click on the picture plays the file at the rate of the settings, the next pauses on
// the frame shown, a held frame follows the requested one exactly, and playing past the end mark
// returns to the start mark and holds there with the play symbol.
void TestVideoGui::clickOnThePicturePlaysPausesAndHolds() {
    WindowFixture fixture;
    QVERIFY(fixture.CreateShown());
    CKiravo2Dlg* dlg = &fixture.Window();
    const std::string path = (fixture.Folder().Path() / "0000012320250303090507.wmv").string();
    QVERIFY(IndexedFrames::Write(path, cv::Size(320, 240), 90));
    g_settings.SetText(kSlotCaptureFps, "30");
    dlg->SetMode(2);
    dlg->Playback().SetSelectedPath(path);
    dlg->Playback().ResetMarks(dlg->Layout().seekBarLength);
    VideoSurface* surface = dlg->m_videoSurface;
    const QPoint picture(dlg->Layout().video.x + dlg->Layout().video.w / 2,
                         dlg->Layout().video.y + dlg->Layout().video.h / 2);
    const auto shown = [&] {
        return surface->ShowsFrame() ? IndexedFrames::Decode(surface->CurrentFrame()) : -1;
    };

    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QTRY_VERIFY_WITH_TIMEOUT(shown() >= 15, 10000);
    QVERIFY(dlg->m_timer1.isActive());
    QVERIFY(!surface->CurrentStamp().playSymbol);
    // Paused: it holds on the frame it had reached, with the play symbol.
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QVERIFY(dlg->Playback().Held());
    QTRY_VERIFY(surface->CurrentStamp().playSymbol);
    const int held = dlg->Playback().HeldFrame();
    QTRY_COMPARE(shown(), held);
    // A held frame follows the one asked for, exactly (the seek bar sets it so).
    for (int k : {7, 60, 24, 89}) {
        dlg->Playback().HoldOn(k);
        QTRY_COMPARE(shown(), k);
    }
    // With the end mark in the middle, playing on from frame 24 returns to the start mark (the
    // frame of pixel L / 4) and holds there.
    dlg->Playback().HoldOn(24);
    QTRY_COMPARE(shown(), 24);
    dlg->Playback().SetMarks(dlg->Layout().seekBarLength / 4, dlg->Layout().seekBarLength / 2);
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, picture);
    QVERIFY(!dlg->Playback().Held());
    const int startFrame = dlg->Layout().seekBarLength / 4 * 90 / dlg->Layout().seekBarLength;
    QTRY_VERIFY_WITH_TIMEOUT(dlg->Playback().Held() && shown() == startFrame, 10000);
    QVERIFY(surface->CurrentStamp().playSymbol);

    // Leaving review ends the thread; the poster comes back.
    dlg->Playback().RequestStop();
    QTRY_VERIFY(!dlg->Playback().ThreadRunning());
    QTRY_COMPARE(shown(), 0);
}

QTEST_MAIN(TestVideoGui)
#include "tst_videogui.moc"
