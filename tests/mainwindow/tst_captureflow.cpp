// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "app/commandids.h"
#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "headpose/comport.h"
#include "headpose/headposehub.h"
#include "headpose/sensorframes.h"
#include "keypads/getnewid.h"
#include "library/listfile.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "platform/messageseam.h"
#include "platform/serialports.h"
#include "settings/settings.h"
#include "support/gyroemulator.h"
#include "support/mjpegserver.h"
#include "support/onmodal.h"
#include "support/phonepeer.h"
#include "support/scriptedmessages.h"
#include "support/smalldisk.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/camera.h"
#include "video/framerate.h"
#include "video/liveview.h"
#include "video/pipeline.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/reencodejob.h"
#include "video/trimdialog.h"
#include "video/videosurface.h"

namespace {
// Whether the writer has begun the file at path, with its ASF header (before the first picture
// the recording checks that the folder takes data with a file of zeros at the same path).
bool WriterBegan(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    return !path.empty() && in.read(head, sizeof head) &&
           std::memcmp(head, "\x30\x26\xB2\x75", sizeof head) == 0;
}

int InspectFrames(const std::string& path) {
    cv::VideoCapture video(path);
    return static_cast<int>(video.get(cv::CAP_PROP_FRAME_COUNT));
}

struct Tick {
    int countdown;
    int mode;
    bool liveThread;
};
}  // namespace

class TestCaptureFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void captureStopAndRestart();
    void setIdLeavesNoLivePicture();
    void aSlowCameraNeverHoldsTheWindow();
    void anOversizedCaptureSettingFallsBackToTheDefault();
    void tooLittleRoomRefusesTheRecording();
    void aCameraAtAnotherRateIsRecordedReviewedAndTrimmedAtIts();
    void quitWhileRecordingAsks_data();
    void quitWhileRecordingAsks();
    void anEndUnaskedKeepsTheRecording_data();
    void anEndUnaskedKeepsTheRecording();
    void aReceiverErrorWaitsForTheRecordingsEnd();
    void theSerialGyroStopsWithTheRecording();
    void aLostCameraEndsTheRecordingWithItsFile_data();
    void aLostCameraEndsTheRecordingWithItsFile();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestCaptureFlow::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestCaptureFlow::init() {
    g_settings.ResetToDefaults();
}

void TestCaptureFlow::captureStopAndRestart() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    MjpegServer& camera = fixture.UseCamera({320, 240, 30});

    std::string recorded;
    {
        QVERIFY(fixture.Create());
        CKiravo2Dlg& dlg = fixture.Window();
        std::vector<Tick> ticks;
        // Connected after the window's own handler, so each entry is the state after a tick.
        connect(&dlg.m_timer1, &QTimer::timeout, this, [&] {
            ticks.push_back({dlg.m_recordStartCountdown, dlg.m_mode, dlg.Live().ThreadRunning()});
        });
        bool liveAtConfirm = false;
        OnKeypad(
            [&](CGetNewID* keypad) {
                liveAtConfirm = dlg.Live().ThreadRunning() && dlg.Live().Wanted();
                TypeKeys(keypad, "12345678");
                QTest::mouseClick(keypad->Control(CGetNewID::kStartCapture), Qt::LeftButton);
            },
            [&] { return camera.FramesSent() > 0; });
        dlg.OnInitDialog();

        // "Start capture": the live view is told to end, the recording waits for it.
        QVERIFY(liveAtConfirm);
        QCOMPARE(dlg.m_currentId.load(), 12345678);
        QVERIFY(dlg.m_timer1.isActive());
        QVERIFY(!dlg.Live().Wanted());
        QCOMPARE(g_settings.Text(kSlotIdHistory).substr(0, 9), std::string("12345678,"));
        QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);

        // The countdown ran only once the live view had ended: 5 ticks to the recording.
        std::size_t first = 0;
        while (first < ticks.size() && ticks[first].countdown == 5)
            ++first;
        QVERIFY(first + 5 <= ticks.size());
        for (std::size_t i = 0; i < first; ++i)
            QCOMPARE(ticks[i].mode, 1);
        for (int k = 0; k < 5; ++k) {
            const Tick& t = ticks[first + static_cast<std::size_t>(k)];
            QCOMPARE(t.countdown, 4 - k);
            QVERIFY(!t.liveThread);
            QCOMPARE(t.mode, k < 4 ? 1 : 0);
        }

        QVERIFY(dlg.Recorder().ThreadRunning());
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().ElapsedMs() >= 1500, 15000);
        dlg.OnCommand(ctl::kStop);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 5000);
        QVERIFY(!dlg.Recorder().ThreadRunning());

        RecordingListModel* all = dlg.AllListModel();
        QCOMPARE(all->rowCount(), 1);
        recorded = all->Entry(0).path;
        const std::filesystem::path file(recorded);
        QCOMPARE(file.parent_path(), folder.Path() / "gazou");
        QVERIFY2(std::regex_match(file.filename().string(), std::regex(R"(12345678\d{14}\.wmv)")),
                 recorded.c_str());
        QCOMPARE(all->Entry(0).id, std::string("12345678"));
        QCOMPARE(all->Entry(0).duration, std::string("0"));
        RecordingListModel* ids = dlg.IdListModel();
        QCOMPARE(ids->Entry(ids->rowCount() - 1).path, recorded);
        QCOMPARE(ids->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("ID : 12345678"));

        cv::VideoCapture video(recorded);
        QVERIFY(video.isOpened());
        QVERIFY(video.get(cv::CAP_PROP_FRAME_COUNT) > 10);
        cv::Mat frame;
        QVERIFY(video.read(frame));
        QCOMPARE(frame.cols, 640);
        QCOMPARE(frame.rows, 480);
        QVERIFY(messages.Texts().empty());
        dlg.OnDestroy();
    }

    // A new start lists the recording from the list file and offers the ID in the history.
    g_settings.ResetToDefaults();
    {
        QVERIFY(fixture.Create());
        CKiravo2Dlg& dlg = fixture.Window();
        QCOMPARE(g_settings.Text(kSlotIdHistory).substr(0, 9), std::string("12345678,"));
        int firstHistoryEntry = -1;
        OnKeypad([&](CGetNewID* keypad) {
            QTest::keyClick(keypad, Qt::Key_Down);
            firstHistoryEntry = keypad->m_id;
            QTest::keyClick(keypad, Qt::Key_Escape);
        });
        dlg.OnInitDialog();
        QCOMPARE(firstHistoryEntry, 12345678);
        QCOMPARE(dlg.m_mode.load(), 2);
        QCOMPARE(dlg.AllListModel()->rowCount(), 1);
        QCOMPARE(dlg.AllListModel()->Entry(0).path, recorded);
        QCOMPARE(dlg.IdListModel()->rowCount(), 1);
        dlg.OnDestroy();
    }
    QVERIFY(std::filesystem::exists(recorded));
}

// "SET ID" while the live view shows the camera: in the review that follows, with no file to
// show, the area is emptied; the last camera picture and its grid do not stay as if live.
void TestCaptureFlow::setIdLeavesNoLivePicture() {
    WindowFixture fixture;
    fixture.UseCamera({320, 240, 30});
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    VideoSurface* surface = dlg.m_videoSurface;
    bool liveShown = false;
    OnKeypad(
        [&](CGetNewID* keypad) {
            liveShown = surface->ShowsFrame() && surface->ShowsGrid();
            QTest::keyClick(keypad, Qt::Key_Escape);
        },
        [&] { return surface->PaintedFrames() >= 3; });
    dlg.OnInitDialog();
    QVERIFY(liveShown);
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.Playback().SelectedPath(), std::string());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Live().ThreadRunning(), 10000);
    QTRY_VERIFY(!surface->ShowsFrame());
    QCOMPARE(surface->FillColor(), kEmptyVideoColor);
    QVERIFY(!surface->ShowsGrid());
    QVERIFY(surface->Note().isEmpty());
    // A click on the empty picture starts nothing.
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier,
                      QPoint(dlg.Layout().video.x + dlg.Layout().video.w / 2,
                             dlg.Layout().video.y + dlg.Layout().video.h / 2));
    QVERIFY(!dlg.Playback().ThreadRunning());
    QVERIFY(!surface->ShowsFrame());
    dlg.OnDestroy();
}

// A network camera that takes long to answer (or hangs) is waited for on the video threads only:
// "record" opens the keypad while the old live view still waits for it, and "stop" leaves the
// recording at once while the recording's thread still does; each thread ends on its own once
// the camera answers, or gives up after the camera's time-out.
void TestCaptureFlow::aSlowCameraNeverHoldsTheWindow() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    MjpegServer& camera = fixture.UseCamera({320, 240, 30});
    camera.HoldAnswers(true);

    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    OnKeypad([](CGetNewID* keypad) { QTest::keyClick(keypad, Qt::Key_Escape); });
    dlg.OnInitDialog();
    QCOMPARE(dlg.m_mode.load(), 2);
    QVERIFY(!dlg.Live().Wanted());
    QVERIFY(dlg.Live().ThreadRunning());  // still waiting for the camera

    bool liveStillWaiting = false;
    OnKeypad([&](CGetNewID*) {
        liveStillWaiting = dlg.Live().ThreadRunning() && camera.FramesSent() == 0;
        camera.HoldAnswers(false);
        // The waiting live view carries on once the camera answers; the recording's own
        // connection is held again.
        OnKeypad(
            [&](CGetNewID* keypad) {
                camera.HoldAnswers(true);
                TypeKeys(keypad, "12345678");
                QTest::mouseClick(keypad->Control(CGetNewID::kStartCapture), Qt::LeftButton);
            },
            [&] { return camera.FramesSent() > 0; });
    });
    dlg.OnCommand(ctl::kRecord);
    QVERIFY(liveStillWaiting);
    QCOMPARE(camera.Connections(), 1);  // one live view throughout

    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(camera.Connections(), 2, 10000);
    // "stop" while the recording's camera has not answered: the window leaves the recording at
    // once and says why nothing was recorded.
    QElapsedTimer timer;
    timer.start();
    dlg.OnCommand(ctl::kStop);
    QVERIFY2(timer.elapsed() < 300, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(dlg.m_mode.load(), 2);
    QVERIFY(!dlg.Recorder().Recording());
    QVERIFY(dlg.Recorder().ThreadRunning());  // still waiting for the camera
    QCOMPARE(messages.Statuses(), std::vector<std::string>{kStoppedWhileOpeningText});

    // "record" again: the keypad opens at once; its live view does not take the camera while the
    // old recording still holds it, and starts once that one has ended.
    bool liveWaitedForTheRecording = false;
    OnKeypad([&](CGetNewID*) {
        liveWaitedForTheRecording = dlg.Recorder().ThreadRunning() && camera.Connections() == 2;
        camera.HoldAnswers(false);
        OnKeypad([](CGetNewID* keypad) { QTest::keyClick(keypad, Qt::Key_Escape); },
                 [&] {
                     return !dlg.Recorder().ThreadRunning() && camera.Connections() == 3 &&
                            dlg.m_videoSurface->PaintedFrames() > 0;
                 });
    });
    dlg.OnCommand(ctl::kRecord);
    QVERIFY(liveWaitedForTheRecording);
    QCOMPARE(dlg.m_mode.load(), 2);
    QTRY_VERIFY(!dlg.Live().ThreadRunning());
    // Stopped before a frame came: nothing listed, no empty file, no message box.
    QCOMPARE(dlg.AllListModel()->rowCount(), 0);
    QVERIFY(std::filesystem::is_empty(folder.Path() / "gazou"));
    QVERIFY(messages.Texts().empty());

    // A camera that stalls mid-recording: its reads give up after the camera's time-out, the
    // silence is told once, and "stop" leaves the recording at once; the file is listed as soon
    // as the thread has closed it.
    dlg.m_currentId = 4321;
    dlg.SetMode(0);
    dlg.StartRecording();
    // The file is begun once the camera's rate is told; a second of pictures goes into it.
    QTRY_VERIFY_WITH_TIMEOUT(WriterBegan(dlg.Recorder().RecordingPath()), 15000);
    const int begun = dlg.Recorder().ElapsedMs();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().ElapsedMs() >= begun + 1000, 15000);
    camera.StallStreams(true);
    const auto stallsTold = [&] {
        const std::vector<std::string> statuses = messages.Statuses();
        return std::count(statuses.begin(), statuses.end(), NoPictureText(kCameraLostMs));
    };
    // Once the frames buffered on the way are read (a slow build may be seconds behind).
    QTRY_VERIFY_WITH_TIMEOUT(stallsTold() == 1, 30000);
    QTest::qWait(1500);  // more failed reads
    timer.restart();
    dlg.OnCommand(ctl::kStop);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(dlg.m_mode.load(), 2);
    timer.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Recorder().ThreadRunning(), 5000);
    QVERIFY2(timer.elapsed() < 2 * kCameraReadTimeoutMs,
             qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE(dlg.AllListModel()->rowCount(), 1);
    QCOMPARE(dlg.AllListModel()->Entry(0).id, std::string("00004321"));
    QVERIFY(InspectFrames(dlg.AllListModel()->Entry(0).path) > 10);
    QCOMPARE(stallsTold(), 1);
    QVERIFY(messages.Texts().empty());
    camera.StallStreams(false);

    // Quitting while a stopped recording still waits for its camera: the program ends once the
    // camera's time-out has passed, and nothing of the recording is left.
    camera.HoldAnswers(true);
    const int connections = camera.Connections();
    dlg.m_currentId = 4322;
    dlg.SetMode(0);
    dlg.StartRecording();
    QTRY_COMPARE_WITH_TIMEOUT(camera.Connections(), connections + 1, 10000);
    dlg.OnCommand(ctl::kStop);
    QCOMPARE(dlg.m_mode.load(), 2);
    timer.restart();
    dlg.OnDestroy();
    QVERIFY2(timer.elapsed() < kCameraOpenTimeoutMs + 2000,
             qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!dlg.Recorder().ThreadRunning());
    QCOMPARE(dlg.AllListModel()->rowCount(), 1);
    const auto files = std::distance(std::filesystem::directory_iterator(folder.Path() / "gazou"),
                                     std::filesystem::directory_iterator());
    QCOMPARE(files, 1);
    camera.HoldAnswers(false);
}

// A capture size or rate no camera delivers (a typing slip in the settings file) is replaced by
// the default with a message at start; the window lays out and records at the default.
void TestCaptureFlow::anOversizedCaptureSettingFallsBackToTheDefault() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    MjpegServer& camera = fixture.UseCamera({320, 240, 30});
    folder.Write("Kiravo_config.ini",
                 "(*)Video Capture size(x,y):99999,99999\n(*)Video Capture FPS:100000\n"
                 "Camera Number:9\nIPcamera_Address:" +
                     camera.Url() + "\n");

    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    QCOMPARE(g_captureWidth.load(), 640);
    QCOMPARE(g_captureHeight.load(), 480);
    OnKeypad(
        [&](CGetNewID* keypad) {
            TypeKeys(keypad, "12345678");
            QTest::mouseClick(keypad->Control(CGetNewID::kStartCapture), Qt::LeftButton);
        },
        [&] { return camera.FramesSent() > 0; });
    dlg.OnInitDialog();
    const std::vector<std::string> texts = messages.Texts();
    QCOMPARE(texts.size(), std::size_t(1));
    const QString text = QString::fromStdString(texts[0]);
    QVERIFY2(text.contains("99999,99999") && text.contains("640,480 is used"), qPrintable(text));
    QVERIFY2(text.contains("100000") && text.contains("30 is used"), qPrintable(text));
    // Laid out for 4:3, as for 640 x 480.
    QCOMPARE(dlg.Layout().video.w * 3, dlg.Layout().video.h * 4);

    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().ElapsedMs() >= 1500, 15000);
    dlg.OnCommand(ctl::kStop);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 5000);
    QCOMPARE(dlg.AllListModel()->rowCount(), 1);
    cv::VideoCapture video(dlg.AllListModel()->Entry(0).path);
    QVERIFY(video.isOpened());
    QCOMPARE(video.get(cv::CAP_PROP_FRAME_WIDTH), 640.0);
    QCOMPARE(video.get(cv::CAP_PROP_FRAME_HEIGHT), 480.0);
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 30.0);
    QCOMPARE(messages.Count(), std::size_t(1));  // once, at start
    dlg.OnDestroy();
}

// "Start capture" with a save folder whose disk cannot take the longest recording: the operator
// is told how much is needed and how much is free, and the window goes to review; no recording
// begins and no file is made.
void TestCaptureFlow::tooLittleRoomRefusesTheRecording() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    const std::filesystem::path save = folder.Path() / "small";
    SmallDisk disk(save, "300m");
    if (!disk.Mounted())
        QSKIP("mounting a small file system needs the superuser");
    MjpegServer& camera = fixture.UseCamera({640, 480, 30});
    folder.Write("Kiravo_config.ini", "Camera Number:9\nIPcamera_Address:" + camera.Url() +
                                          "\nSaveFolder:" + save.string() + "\n");
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    OnKeypad(
        [&](CGetNewID* keypad) {
            TypeKeys(keypad, "12345678");
            QTest::mouseClick(keypad->Control(CGetNewID::kStartCapture), Qt::LeftButton);
        },
        [&] { return camera.FramesSent() > 0; });
    dlg.OnInitDialog();
    QTRY_COMPARE_WITH_TIMEOUT(messages.Count(), std::size_t(1), 10000);
    const QString text = QString::fromStdString(messages.Texts()[0]);
    for (const QString& part :
         {QStringLiteral("Not enough free space for a recording"), QStringLiteral("60 minutes"),
          QStringLiteral("needs about 5.0 GB"), QStringLiteral("has only 300 MB free"),
          QString::fromStdString(save.string())})
        QVERIFY2(text.contains(part), qPrintable(text));
    QCOMPARE(dlg.m_mode.load(), 2);
    QVERIFY(!dlg.Recorder().ThreadRunning());
    QVERIFY(!dlg.Live().ThreadRunning());
    QCOMPARE(dlg.AllListModel()->rowCount(), 0);
    QVERIFY(std::filesystem::is_empty(save));
    // Nothing is left for the timer to start.
    QCOMPARE(dlg.m_recordStartCountdown, 0);
    dlg.OnDestroy();
}

// A camera delivering 25 fps against a setting of 30: the live view shows the rate it measures
// beside the camera's name, the recording warns and is written at 25 fps, and the review paces,
// times and trims it at 25 fps.
void TestCaptureFlow::aCameraAtAnotherRateIsRecordedReviewedAndTrimmedAtIts() {
    WindowFixture fixture;
    ScriptedMessages& messages = fixture.Messages();
    fixture.UseCamera({320, 240, 25});
    QCOMPARE(CaptureFps(), 30);
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    double liveRate = 0;
    QString note;
    const QRegularExpression rateNote(R"(^IP_Camera  2[3-7]\.\d fps$)");
    OnKeypad(
        [&](CGetNewID* keypad) {
            // The first estimate comes from a few frames; the rate settles on the camera's.
            static_cast<void>(
                QTest::qWaitFor([&] { return std::abs(dlg.Live().CameraRate() - 25) < 2; }, 5000));
            liveRate = dlg.Live().CameraRate();
            // The note follows the rate; one that never comes fails below, after the keypad.
            static_cast<void>(QTest::qWaitFor(
                [&] { return rateNote.match(dlg.m_videoSurface->Note()).hasMatch(); }, 5000));
            note = dlg.m_videoSurface->Note();
            TypeKeys(keypad, "12345678");
            QTest::mouseClick(keypad->Control(CGetNewID::kStartCapture), Qt::LeftButton);
        },
        [&] { return dlg.Live().CameraRate() > 0; });
    dlg.OnInitDialog();
    QVERIFY2(std::abs(liveRate - 25) < 2, qPrintable(QString::number(liveRate)));
    QVERIFY2(rateNote.match(note).hasMatch(), qPrintable(note));
    QTRY_VERIFY(dlg.m_videoSurface->Note().isEmpty());  // gone with the live view

    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().ElapsedMs() >= 4000, 15000);
    dlg.OnCommand(ctl::kStop);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 5000);
    const std::vector<std::string> statuses = messages.Statuses();
    QVERIFY(std::count(statuses.begin(), statuses.end(), CameraRateWarningText(30, 25)) == 1);
    QVERIFY(messages.Texts().empty());

    const std::string recorded = dlg.AllListModel()->Entry(0).path;
    cv::VideoCapture video(recorded);
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 25.0);
    const int count = static_cast<int>(video.get(cv::CAP_PROP_FRAME_COUNT));
    video.release();
    QVERIFY2(count > 60, qPrintable(QString::number(count)));
    QCOMPARE(dlg.Playback().SelectedPath(), recorded);
    QCOMPARE(dlg.Playback().FrameCount(), count);
    QCOMPARE(dlg.Playback().Fps(), 25.0);
    char lengthText[24];
    std::snprintf(lengthText, sizeof lengthText, "/00:%02d", count / 25);
    QVERIFY(TimeDisplayText(2, 0, 0, count, dlg.Playback().Fps()).ends_with(lengthText));

    // Played in real time: count frames take count / 25 seconds, not count / 30.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(dlg.Playback().TogglePlayback(dlg.Layout().seekBarLength),
             PlaybackController::Toggle::Started);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Playback().Held() && timer.elapsed() > 500, 20000);
    const double played = timer.elapsed() / 1000.0;
    dlg.Playback().StopAndJoin();
    QVERIFY2(played > 0.95 * (count - 1) / 25.0, qPrintable(QString::number(played)));

    // Trimmed from frame 50 to the end: a 25 fps file named two seconds on (at 30 fps it would
    // be one).
    const int length = dlg.Layout().seekBarLength;
    int markStart = 0;
    while (static_cast<long long>(markStart) * count / length < 50)
        ++markStart;
    const int first = static_cast<int>(static_cast<long long>(markStart) * count / length);
    QVERIFY(first < 55);
    dlg.Playback().SetMarks(markStart, length);
    const std::string expected = MakeTrimmedName(recorded, first, 25.0);
    QVERIFY(expected != MakeTrimmedName(recorded, first, 30.0));
    OnModal<CTrim> answer(
        [](CTrim* box) { QTest::mouseClick(box->Control(IDOK), Qt::LeftButton); });
    dlg.OnCommand(ctl::kTrim);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.AllListModel()->FindPath(expected) >= 0, 20000);
    cv::VideoCapture trimmed(expected);
    QCOMPARE(trimmed.get(cv::CAP_PROP_FPS), 25.0);
    QCOMPARE(static_cast<int>(trimmed.get(cv::CAP_PROP_FRAME_COUNT)),
             static_cast<int>((static_cast<long long>(length) - markStart) * count / length));
    dlg.OnDestroy();
}

namespace {
// A window started with "SET ID" on the synthetic camera, recording patient 4321 for a second.
bool StartRecordingASecond(WindowFixture& fixture) {
    fixture.UseCamera({320, 240, 30});
    if (!fixture.Start())
        return false;
    CKiravo2Dlg& dlg = fixture.Window();
    if (!QTest::qWaitFor([&] { return !dlg.Live().ThreadRunning(); }, 10000))
        return false;
    dlg.m_currentId = 4321;
    dlg.SetMode(0);
    if (!dlg.StartRecording())
        return false;
    return QTest::qWaitFor([&] { return dlg.Recorder().ElapsedMs() >= 1000; }, 15000);
}
}  // namespace

void TestCaptureFlow::quitWhileRecordingAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("stop and keep") << int(IDYES);
    QTest::newRow("discard") << int(IDNO);
    QTest::newRow("go on") << int(IDCANCEL);
}

// The close box during a recording asks first: "stop and keep" stops it as "stop" does (the file
// listed, also in the list file) and quits, "discard" quits and throws it away, "go on" leaves
// the recording running.
void TestCaptureFlow::quitWhileRecordingAsks() {
    QFETCH(int, answer);
    WindowFixture fixture;
    QVERIFY(StartRecordingASecond(fixture));
    CKiravo2Dlg& dlg = fixture.Window();
    ScriptedMessages& messages = fixture.Messages();
    const std::string path = dlg.Recorder().RecordingPath();
    QVERIFY(std::filesystem::exists(path));
    messages.QueueAnswer(answer);
    dlg.close();
    QCOMPARE(messages.Count(), std::size_t(1));
    const MessageRequest asked = messages.Messages().front();
    QCOMPARE(asked.text, std::string(kQuitWhileRecordingText));
    QCOMPARE(asked.buttons, MessageButtons::YesNoCancel);
    QCOMPARE(asked.labels, (std::vector<std::string>{"stop and keep", "discard", "go on"}));
    if (answer == IDCANCEL) {
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QCOMPARE(dlg.m_mode.load(), 0);
        const int elapsed = dlg.Recorder().ElapsedMs();
        QTRY_VERIFY(dlg.Recorder().ElapsedMs() > elapsed + 300);
        dlg.OnCommand(ctl::kStop);
        QCOMPARE(dlg.m_mode.load(), 2);
        QVERIFY(dlg.AllListModel()->FindPath(path) >= 0);
        return;
    }
    QCOMPARE(dlg.result(), int(ctl::kQuit));
    QCOMPARE(dlg.AllListModel()->FindPath(path) >= 0, answer == IDYES);
    dlg.OnDestroy();
    QCOMPARE(std::filesystem::exists(path), answer == IDYES);
    const std::string list = fixture.Folder().Read(kListFileName);
    QCOMPARE(list.find(path) != std::string::npos, answer == IDYES);
    if (answer == IDYES) {
        cv::VideoCapture video(path);
        QVERIFY(video.get(cv::CAP_PROP_FRAME_COUNT) > 10);
    }
    QCOMPARE(messages.Count(), std::size_t(1));
}

void TestCaptureFlow::anEndUnaskedKeepsTheRecording_data() {
    QTest::addColumn<bool>("sigterm");  // else the window's loop ends unasked (the session's end)
    QTest::newRow("SIGTERM") << true;
    QTest::newRow("the session's end") << false;
}

// Nobody can be asked at a shutdown or the session's end: the recording under way is stopped and
// kept as "stop" keeps it (the file finished, listed, also in the list file), and no box comes.
void TestCaptureFlow::anEndUnaskedKeepsTheRecording() {
    QFETCH(bool, sigterm);
    WindowFixture fixture;
    QVERIFY(StartRecordingASecond(fixture));
    CKiravo2Dlg& dlg = fixture.Window();
    const std::string path = dlg.Recorder().RecordingPath();
    if (sigterm)
        QCOMPARE(::raise(SIGTERM), 0);
    else
        dlg.done(int(ctl::kQuit));
    QTRY_COMPARE(dlg.result(), int(ctl::kQuit));
    dlg.OnDestroy();
    QVERIFY(fixture.Messages().Texts().empty());
    QVERIFY(dlg.AllListModel()->FindPath(path) >= 0);
    QVERIFY(std::filesystem::exists(path));
    QVERIFY(fixture.Folder().Read(kListFileName).find(path) != std::string::npos);
    cv::VideoCapture video(path);
    QVERIFY(video.get(cv::CAP_PROP_FRAME_COUNT) > 10);
}

// The phone receiver's error during a recording goes to the status line: no box takes the click
// meant for "stop". The box comes once the recording has ended.
// The end of a recording reaches the head pose through the window: the gyro's reader lets its
// port go, and the next recording starts it again.
void TestCaptureFlow::theSerialGyroStopsWithTheRecording() {
    constexpr int kPort = 92;
    GyroEmulator device(GyroEmulator::Kind::M5Stick);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    WindowFixture fixture;
    QVERIFY(StartRecordingASecond(fixture));
    CKiravo2Dlg& dlg = fixture.Window();
    g_settings.SetText(kSlotSensorMode, "1");
    g_settings.SetInt(kSlotComPort, kPort);
    dlg.HeadPose().Serial().Start(SerialGyro::M5Stick);
    QTRY_VERIFY(dlg.HeadPose().Serial().Running() && dlg.HeadPose().SamplesApplied() > 0);
    QVERIFY(dlg.HeadPose().PortTable().IsOpen(kPort));
    dlg.OnCommand(ctl::kStop);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.m_mode.load(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.HeadPose().PortTable().IsOpen(kPort), 3000);
    QVERIFY(!dlg.HeadPose().Serial().Running());
    dlg.OnDestroy();
    SetComDevicePathOverride(kPort, "");
}

void TestCaptureFlow::aReceiverErrorWaitsForTheRecordingsEnd() {
    if (!PhonePortIsFree())
        QSKIP("the phone port is taken by another program");
    WindowFixture fixture;
    QVERIFY(StartRecordingASecond(fixture));
    CKiravo2Dlg& dlg = fixture.Window();
    ScriptedMessages& messages = fixture.Messages();
    g_settings.SetText(kSlotSensorMode, "3");
    dlg.HeadPose().Phone().Start();
    QTRY_VERIFY(dlg.HeadPose().Phone().Running());
    // One byte over the datagram's size.
    const std::string overlong(kPhoneDatagramMax + 1, 'Q');
    QCOMPARE(SendToPhonePort(overlong.data(), overlong.size()), long(overlong.size()));
    const auto told = [&] {
        const std::vector<std::string> statuses = messages.Statuses();
        return std::find(statuses.begin(), statuses.end(), "recvformエラー") != statuses.end();
    };
    QTRY_VERIFY(told());
    QVERIFY(messages.Texts().empty());
    QCOMPARE(dlg.m_mode.load(), 0);
    dlg.OnCommand(ctl::kStop);
    QCOMPARE(dlg.m_mode.load(), 2);
    QTRY_COMPARE(messages.Texts(), std::vector<std::string>{"recvformエラー"});
    QVERIFY(dlg.AllListModel()->FindPath(dlg.Recorder().RecordingPath()) >= 0);
}

QTEST_MAIN(TestCaptureFlow)
#include "tst_captureflow.moc"

void TestCaptureFlow::aLostCameraEndsTheRecordingWithItsFile_data() {
    QTest::addColumn<int>("garbageFrom");  // the camera's first part that does not decode
    QTest::addColumn<bool>("stall");       // the camera stops sending mid-recording
    QTest::newRow("a camera that stops mid-recording") << -1 << true;
    QTest::newRow("a camera that sends only garbage") << 0 << false;
}

// A camera that gives no picture during a recording is told in the status line as long as it
// is silent; a few seconds on the recording ends by itself, as "stop" would end it: its file is
// listed and reviewed, and a message says why. The timer and the red dot stop with it.
void TestCaptureFlow::aLostCameraEndsTheRecordingWithItsFile() {
    QFETCH(int, garbageFrom);
    QFETCH(bool, stall);
    WindowFixture fixture;
    ScriptedMessages& messages = fixture.Messages();
    MjpegServer::Options options{320, 240, 30};
    options.garbageFrom = garbageFrom;
    MjpegServer& camera = fixture.UseCamera(options);
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    OnKeypad([](CGetNewID* keypad) { QTest::keyClick(keypad, Qt::Key_Escape); });
    dlg.OnInitDialog();
    QTRY_VERIFY(!dlg.Live().ThreadRunning());

    dlg.m_currentId = 4321;
    dlg.SetMode(0);
    QVERIFY(dlg.StartRecording());
    if (stall) {
        // Once a second of pictures is in the file.
        QTRY_VERIFY_WITH_TIMEOUT(WriterBegan(dlg.Recorder().RecordingPath()), 15000);
        const int begun = dlg.Recorder().ElapsedMs();
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Recorder().ElapsedMs() >= begun + 1000, 15000);
        camera.StallStreams(true);
    }
    const std::string told = NoPictureText(kCameraLostMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::vector<std::string> statuses = messages.Statuses();
            return std::count(statuses.begin(), statuses.end(), told) == 1;
        }(),
        30000);
    // Not stopped by anyone: the recording ends by itself, and the window with it.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Recorder().ThreadRunning(), kCameraLostMs + 10000);
    QTRY_COMPARE(dlg.m_mode.load(), 2);
    const bool kept = garbageFrom != 0;
    QTRY_COMPARE(dlg.AllListModel()->rowCount(), kept ? 1 : 0);
    const std::string path = dlg.Recorder().RecordingPath();
    QTRY_COMPARE(messages.Texts(),
                 std::vector<std::string>{CameraLostText(path, kCameraLostMs, kept)});
    if (kept) {
        QCOMPARE(dlg.AllListModel()->Entry(0).path, path);
        QCOMPARE(dlg.Playback().SelectedPath(), path);
        QVERIFY(InspectFrames(path) > 10);
    } else {
        QVERIFY(!std::filesystem::exists(path));
    }
    camera.StallStreams(false);
}
