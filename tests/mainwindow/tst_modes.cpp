// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/commandids.h"
#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "headpose/headposehub.h"
#include "keypads/getnewid.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panelwidget.h"
#include "platform/serialports.h"
#include "settings/settings.h"
#include "support/controllerprobe.h"
#include "support/gyroemulator.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"

namespace {
const char kListLine[] =
    "00000042<tmo>2024-05-06 12:34<tmo> 45s<tmo><tmo>/v/0000004220240506123456.wmv\n";

// The first keypad of a start answered with keys then Escape ("SET ID").
std::function<void(CGetNewID*)> TypeThenEscape(const QString& keys) {
    // The lambda copies keys, so it stays valid after the caller's string is gone. TypeKeys enters
    // the keys and Escape closes the first keypad, the "SET ID" answer that later checks expect to
    // end in review mode 2.
    return [keys](CGetNewID* keypad) {
        TypeKeys(keypad, keys);
        QTest::keyClick(keypad, Qt::Key_Escape);
    };
}

bool Shown(CKiravo2Dlg& dlg, int id) {
    // isVisibleTo(&dlg) asks whether the control would be visible if the dialog were shown, so the
    // checks do not depend on the test window really being on screen.
    return dlg.Control(id)->isVisibleTo(&dlg);
}
}  // namespace

// Each slot builds its own WindowFixture. The window session made once in initTestCase spans all
// of them, and init resets the global settings before every test function and every data row.
class TestModes : public QObject {
    Q_OBJECT

private slots:
    void clickOnThePicture_data();
    void clickOnThePicture();
    // QtTest always runs initTestCase first, so clickOnThePicture still finds m_session made even
    // though it is declared earlier.
    void initTestCase();
    void init();
    void setIdInTheFirstKeypad();
    void cameraErrorBehavesLikeSetId();
    void recordRunsTheStartSequenceAgain();
    void setIdCommand_data();
    void setIdCommand();
    void allListStopsTheTimer();
    void shiftShowsTheSensorStatusWhileRecording();
    void restartWaitsForTheRecordingThread_data();
    void restartWaitsForTheRecordingThread();
    void resetRArmsTheRestart();
    void resetRReopensTheMpu6050_data();
    void resetRReopensTheMpu6050();

private:
    std::unique_ptr<WindowTestSession> m_session;
};

void TestModes::initTestCase() {
    m_session = std::make_unique<WindowTestSession>();
}

void TestModes::init() {
    // g_settings is one global shared by every test. Resetting it here keeps a sensor mode, COM
    // port or camera set by one row from reaching the next row.
    g_settings.ResetToDefaults();
}

void TestModes::clickOnThePicture_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("sensorMode");
    QTest::addColumn<int>("column");  // thirds of the picture, 0 to 2
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("preset");  // 0: the heading is zeroed instead
    // By the row names, mode 1 is live, 0 recording and 2 review. Sensor mode "0" means head
    // position by hand, so the click picks a preset by cell. Sensor mode "1" makes the click zero
    // the heading (preset 0). In review, -1 expects no change at all.
    QTest::newRow("live, top left") << 1 << "0" << 0 << 0 << 7;
    QTest::newRow("live, bottom right") << 1 << "0" << 2 << 2 << 3;
    QTest::newRow("recording, middle left") << 0 << "0" << 0 << 1 << 4;
    QTest::newRow("live, a gyro") << 1 << "1" << 0 << 0 << 0;
    QTest::newRow("review: nothing here") << 2 << "0" << 0 << 0 << -1;
}

// The head position is set by hand with a click on the picture's 3 x 3 grid; with a sensor a
// click makes the current heading straight ahead.
void TestModes::clickOnThePicture() {
    QFETCH(int, mode);
    QFETCH(QString, sensorMode);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, preset);
    WindowFixture fixture;
    QVERIFY(fixture.Start(TypeThenEscape("")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // The click is only made after the live-view thread started by the start sequence has ended.
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    dlg->SetMode(mode);
    g_settings.SetText(kSlotSensorMode, sensorMode.toStdString());
    // 0.8² + 0.6² = 1, so the sample is a unit quaternion. Applying it gives a known pose and
    // reference to compare against after the click.
    const Quaternion sample{0.8f, 0.0f, 0.0f, 0.6f};
    dlg->HeadPose().ApplySensorQuaternion(sample);
    const Quaternion referenceBefore = dlg->HeadPose().Reference();
    const Quaternion poseBefore = dlg->HeadPose().Pose();
    // The click lands in the centre of the chosen third: x = video.x + w*column/3 + w/6. For
    // example, with w = 600 and column 2, x is video.x + 400 + 100 = video.x + 500, and y works
    // the same way with h and row.
    const QPoint at(
        dlg->Layout().video.x + dlg->Layout().video.w * column / 3 + dlg->Layout().video.w / 6,
        dlg->Layout().video.y + dlg->Layout().video.h * row / 3 + dlg->Layout().video.h / 6);
    QTest::mouseClick(dlg, Qt::LeftButton, Qt::NoModifier, at);
    // preset > 0 means the click sets the pose to that manual preset and leaves the reference
    // alone. 0 means the reference moves while the pose stays. -1 means neither changes.
    if (preset > 0) {
        QCOMPARE(dlg->HeadPose().Pose(), ManualPreset(preset));
        QCOMPARE(dlg->HeadPose().Reference(), referenceBefore);
    } else if (preset == 0) {
        QVERIFY(!(dlg->HeadPose().Reference() == referenceBefore));
        QCOMPARE(dlg->HeadPose().Pose(), poseBefore);
    } else {
        QCOMPARE(dlg->HeadPose().Pose(), poseBefore);
        QCOMPARE(dlg->HeadPose().Reference(), referenceBefore);
    }
}

void TestModes::setIdInTheFirstKeypad() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    // The list file gives ID 42 one recording, which the ID list must show once the start ends
    // with 42.
    folder.Write("Kiravo_list.txt", kListLine);
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // Escape in the first keypad leaves the window in review mode 2 with the typed ID, timer1
    // stopped and no live view wanted or running.
    QCOMPARE(dlg->m_mode.load(), 2);
    QCOMPARE(dlg->m_currentId.load(), 42);
    QVERIFY(!dlg->m_timer1.isActive());
    QVERIFY(!dlg->Live().Wanted());
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    QCOMPARE(dlg->IdListModel()->rowCount(), 1);
    QVERIFY(Shown(*dlg, ctl::kRecord));
    QVERIFY(Shown(*dlg, ctl::kSetId));
    QVERIFY(!Shown(*dlg, ctl::kStop));
    // The review's seek bar is drawn, the whole bar between its marks, though no timer runs.
    QVERIFY(Shown(*dlg, ctl::kSeekBarArea));
    // QTRY_COMPARE polls, so the panel may be drawn after Start returns. The sample point is 10
    // pixels past half the seek bar's length at y = 2, and it must be the grey (120, 120, 120).
    QTRY_COMPARE(
        dlg->Panel(ctl::kSeekBarArea)->Image().pixel(dlg->Layout().seekBarLength / 2 + 10, 2),
        qRgb(120, 120, 120));
    // "SET ID" is not a use of the history, and nothing was recorded.
    QCOMPARE(g_settings.Text(kSlotIdHistory), std::string(kSettingDefaults[kSlotIdHistory]));
    // is_empty also requires the gazou folder to exist; the start made it but put no recording in
    // it.
    QVERIFY(std::filesystem::is_empty(folder.Path() / "gazou"));
    dlg->OnDestroy();
}

void TestModes::cameraErrorBehavesLikeSetId() {
    WindowFixture fixture;
    ScriptedMessages& messages = fixture.Messages();
    // Only Create is called, and OnInitDialog is run by hand below, so the keypad handler set next
    // is in place for the keypad that OnInitDialog opens.
    QVERIFY(fixture.Create());
    CKiravo2Dlg& dlg = fixture.Window();
    OnKeypad([&](CGetNewID* keypad) {
        // The live view has stopped while the keypad was open.
        dlg.Live().RequestStop();
        TypeKeys(keypad, "77");
        QTest::keyClick(keypad, Qt::Key_Return);
    });
    dlg.OnInitDialog();
    // The only message is the camera error. After it the window takes the "SET ID" path: review
    // mode 2, ID 77, no countdown to a recording, no recorder thread and an unchanged ID history.
    QCOMPARE(messages.Texts(), std::vector<std::string>{"Camera Open-error!"});
    QCOMPARE(dlg.m_mode.load(), 2);
    QCOMPARE(dlg.m_currentId.load(), 77);
    QCOMPARE(dlg.m_recordStartCountdown, 0);
    QVERIFY(!dlg.Recorder().ThreadRunning());
    QCOMPARE(g_settings.Text(kSlotIdHistory), std::string(kSettingDefaults[kSlotIdHistory]));
    dlg.OnDestroy();
}

void TestModes::recordRunsTheStartSequenceAgain() {
    WindowFixture fixture;
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // The test starts from the all-recordings list with playback forced on, so Record must undo
    // both.
    dlg->OnCommand(ctl::kAllList);
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    ControllerProbe::SetPlaying(dlg->Playback(), true);
    int modeInKeypad = -1;
    bool liveInKeypad = false;
    bool listHidden = false;
    // The handler takes a snapshot while the keypad is up. The test expects live mode 1 with a
    // running, wanted live view, and the ID list shown in place of the all-list.
    OnKeypad([&](CGetNewID* keypad) {
        modeInKeypad = dlg->m_mode;
        liveInKeypad = dlg->Live().ThreadRunning() && dlg->Live().Wanted();
        listHidden = !Shown(*dlg, ctl::kAllListView) && Shown(*dlg, ctl::kIdList);
        TypeKeys(keypad, "9");
        QTest::keyClick(keypad, Qt::Key_Escape);
    });
    // The keypad handler has run by the time OnCommand returns. Escape ends the rerun start like
    // "SET ID": playback stopped, review mode 2, ID 9 and no live view wanted.
    dlg->OnCommand(ctl::kRecord);
    QVERIFY(!dlg->Playback().Playing());
    QCOMPARE(modeInKeypad, 1);
    QVERIFY(liveInKeypad);
    QVERIFY(listHidden);
    QCOMPARE(dlg->m_mode.load(), 2);
    QCOMPARE(dlg->m_currentId.load(), 9);
    QVERIFY(!dlg->Live().Wanted());
    dlg->OnDestroy();
}

void TestModes::setIdCommand_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<int>("idAfter");
    // Confirmed rows end in review mode 2 with the typed ID. Cancel keeps mode 3 and the ID 5
    // typed at the start. An empty ID that is confirmed gives 0.
    QTest::newRow("review, Set ID") << 2 << "1234" << true << 2 << 1234;
    QTest::newRow("all recordings, Set ID") << 3 << "42" << true << 2 << 42;
    QTest::newRow("all recordings, Cancel") << 3 << "42" << false << 3 << 5;
    QTest::newRow("empty ID, Set ID") << 2 << "" << true << 2 << 0;
}

void TestModes::setIdCommand() {
    QFETCH(int, mode);
    QFETCH(QString, keys);
    QFETCH(bool, confirm);
    QFETCH(int, modeAfter);
    QFETCH(int, idAfter);
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    folder.Write("Kiravo_list.txt", kListLine);
    // The start types 5, so 5 is the ID that a cancelled keypad leaves in place.
    QVERIFY(fixture.Start(TypeThenEscape("5")));
    CKiravo2Dlg* dlg = &fixture.Window();
    dlg->SetMode(mode);
    // The history as it was before the command, which is expected again when nothing is confirmed
    // or the ID is 0.
    const std::string history = g_settings.Text(kSlotIdHistory);
    bool setIdLayout = false;
    OnKeypad([&](CGetNewID* keypad) {
        // This checks that the keypad opened in its set-ID-only layout with OK visible, before any
        // key is typed.
        setIdLayout = keypad->m_setIdOnly == 1 && keypad->Control(IDOK)->isVisible();
        TypeKeys(keypad, keys);
        QTest::mouseClick(keypad->Control(confirm ? IDOK : IDCANCEL), Qt::LeftButton);
    });
    dlg->OnCommand(ctl::kSetId);
    QVERIFY(setIdLayout);
    QCOMPARE(dlg->m_mode.load(), modeAfter);
    QCOMPARE(dlg->m_currentId.load(), idAfter);
    // A cancel or ID 0 leaves the history as it was. Otherwise the ID is put in front as eight
    // digits and a comma, for example 42 gives "00000042,", which is the 9 characters compared.
    if (!confirm || idAfter == 0) {
        QCOMPARE(g_settings.Text(kSlotIdHistory), history);
    } else {
        char front[16];
        std::snprintf(front, sizeof front, "%08d,", idAfter);
        QCOMPARE(g_settings.Text(kSlotIdHistory).substr(0, 9), std::string(front));
    }
    // The settings file has the history at once: a crash now would not lose the patient.
    const std::string historyLine =
        std::string(kSettingKeys[kSlotIdHistory]) + g_settings.Text(kSlotIdHistory) + "\n";
    QVERIFY2(folder.Read(kSettingsFileName).find(historyLine) != std::string::npos,
             historyLine.c_str());
    char header[32];
    // The expected column header is "ID : " followed by the ID in eight digits, for example "ID :
    // 00001234".
    std::snprintf(header, sizeof header, "ID : %08d", idAfter);
    QCOMPARE(dlg->IdListModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QString::fromLatin1(header));
    // Only ID 42 has a line in the list file, so only that row expects one entry.
    QCOMPARE(dlg->IdListModel()->rowCount(), idAfter == 42 ? 1 : 0);
    dlg->OnDestroy();
}

void TestModes::allListStopsTheTimer() {
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    folder.Write("Kiravo_list.txt", kListLine);
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // timer1 is started by hand so the test can see All List stop it.
    dlg->m_timer1.start(100);
    dlg->OnCommand(ctl::kAllList);
    // Mode 3 shows the all-list in place of the ID list and the seek bar, and the video surface
    // shows no frame, only a white fill.
    QCOMPARE(dlg->m_mode.load(), 3);
    QVERIFY(!dlg->m_timer1.isActive());
    QVERIFY(Shown(*dlg, ctl::kAllListView));
    QVERIFY(!Shown(*dlg, ctl::kIdList));
    QVERIFY(!Shown(*dlg, ctl::kSeekBarArea));
    QVERIFY(!dlg->m_videoSurface->ShowsFrame());
    QCOMPARE(dlg->m_videoSurface->FillColor(), QColor(Qt::white));
    // The durations still to be measured are measured when the list opens: this one was not.
    QCOMPARE(dlg->AllListModel()->Entry(0).duration, std::string(" 45s"));
    dlg->OnDestroy();
}

void TestModes::shiftShowsTheSensorStatusWhileRecording() {
    WindowFixture fixture;
    QVERIFY(fixture.Start(TypeThenEscape("")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // The title kept for comparison: a recording tick without Shift must leave it as it is.
    const QString title = dlg->windowTitle();
    dlg->SetMode(0);
    dlg->HeadPose().SetStatus("phone 192.168.1.5");
    dlg->OnTimer1();
    QCOMPARE(dlg->windowTitle(), title);

    QWindow* window = dlg->windowHandle();
    // Shift is held around a single tick only, and that tick puts the head-pose status into the
    // title.
    QTest::keyPress(window, Qt::Key_Shift, Qt::ShiftModifier);
    dlg->OnTimer1();
    QTest::keyRelease(window, Qt::Key_Shift, Qt::NoModifier);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("phone 192.168.1.5"));
    // From then on every tick of a recording shows the status, Shift or not.
    dlg->HeadPose().SetStatus("phone 192.168.1.6");
    dlg->OnTimer1();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("phone 192.168.1.6"));
    // In review mode 2 the tick leaves the title at the last status. Back in mode 0, the newest
    // status "later" shows without Shift, so what Shift switched on lasts across modes.
    dlg->SetMode(2);
    dlg->HeadPose().SetStatus("later");
    dlg->OnTimer1();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("phone 192.168.1.6"));
    dlg->SetMode(0);
    dlg->OnTimer1();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("later"));
    dlg->SetMode(2);
    dlg->OnDestroy();
}

void TestModes::restartWaitsForTheRecordingThread_data() {
    QTest::addColumn<QString>("sensorMode");
    // By the row names, sensor mode "3" is the phone, "1" the M5StickC Plus, "2" the MPU6050 and
    // "0" head position by hand.
    QTest::addColumn<QString>("reader");  // the reader that must have started
    QTest::newRow("phone") << "3"
                           << "phone";
    QTest::newRow("M5StickC Plus") << "1"
                                   << "m5stick";
    QTest::newRow("MPU6050") << "2"
                             << "mpu6050";
    QTest::newRow("by hand") << "0"
                             << "none";
}

void TestModes::restartWaitsForTheRecordingThread() {
    QFETCH(QString, sensorMode);
    QFETCH(QString, reader);
    const bool phone = reader == "phone";
    WindowFixture fixture;
    TestFolder& folder = fixture.Folder();
    ScriptedMessages& messages = fixture.Messages();
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // In recording mode no live view runs: the one of the start has released its camera.
    QTRY_VERIFY(!dlg->Live().ThreadRunning());
    // The serial gyros on pseudo-terminals, on COM 5.
    std::unique_ptr<GyroEmulator> device;
    // Only the two serial readers need an emulator. Its reader path is mapped to COM 5 and the COM
    // port setting is 5, so opening COM 5 reaches the emulator.
    if (reader == "m5stick" || reader == "mpu6050") {
        device = std::make_unique<GyroEmulator>(reader == "m5stick" ? GyroEmulator::Kind::M5Stick
                                                                    : GyroEmulator::Kind::Mpu6050);
        QVERIFY2(device->Start(), device->Error().c_str());
        SetComDevicePathOverride(5, device->ReaderPath());
        g_settings.SetText(kSlotComPort, "5");
    }
    g_settings.SetText(kSlotSensorMode, sensorMode.toStdString());
    // No camera at all: the new recording ends at once with its message.
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, "http://127.0.0.1:9/none.mjpg");
    // A partial recording for ID 42 that the recorder is told is its current file; the restart
    // must move it to the trash.
    const std::filesystem::path partial = folder.Path() / "gazou" / "0000004220240101000000.wmv";
    std::ofstream(partial) << "partial";
    dlg->Recorder().SetRecordingPath(partial.string());
    dlg->SetMode(0);
    // Recording mode with a restart countdown of 10 ticks, the value kResetR sets in
    // resetRArmsTheRestart.
    dlg->m_restartCountdown = 10;

    // An old recording thread still ending holds the countdown.
    std::atomic<bool> release{false};
    // The probe starts a recorder thread that yields until release is set, so that thread still
    // counts as running.
    ControllerProbe::RecordThread(dlg->Recorder()).Start([&] {
        while (!release)
            std::this_thread::yield();
    });
    // While that thread runs, three ticks leave the countdown at 10.
    for (int i = 0; i < 3; ++i)
        dlg->OnTimer1();
    QCOMPARE(dlg->m_restartCountdown, 10);
    release = true;
    QTRY_VERIFY(!dlg->Recorder().ThreadRunning());
    // Once the thread has ended, nine ticks take the countdown from 10 to 1. At 1 nothing has
    // started yet: the partial file stays, no phone reader runs, and the emulator has had no start
    // command or handshake.
    for (int i = 0; i < 9; ++i)
        dlg->OnTimer1();
    QCOMPARE(dlg->m_restartCountdown, 1);
    QVERIFY(std::filesystem::exists(partial));
    QVERIFY(!dlg->HeadPose().Phone().Running());
    if (device)
        QCOMPARE(device->StartCommandsReceived() + device->HandshakesReceived(), 0);

    // The zero countdown is set to 0 first, so the test can see the restart set it to 5.
    dlg->HeadPose().SetZeroCountdown(0);
    // The tick that takes the countdown to 0 performs the restart.
    dlg->OnTimer1();
    QCOMPARE(dlg->m_restartCountdown, 0);
    QCOMPARE(dlg->HeadPose().ZeroCountdown(), 5);
    // The interrupted file went to the trash; a new recording and the chosen reader started.
    QVERIFY(!std::filesystem::exists(partial));
    if (phone)
        QTRY_VERIFY(dlg->HeadPose().Phone().Running());
    if (reader == "m5stick")
        QTRY_VERIFY(device->StartCommandsReceived() > 0);
    if (reader == "mpu6050")
        QTRY_VERIFY(device->HandshakesReceived() > 0);
    // The new recording fails on the missing camera and the window returns to review mode 2. The
    // wait allows up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_mode.load(), 2, 30000);
    QCOMPARE(messages.Texts(), std::vector<std::string>{"Camera Open-error!"});
    QCOMPARE(dlg->HeadPose().Phone().Running(), phone);
    if (!device)
        QVERIFY(!dlg->HeadPose().Serial().Running());
    dlg->OnDestroy();
    // The COM 5 mapping is cleared so that later tests do not reach this emulator.
    SetComDevicePathOverride(5, "");
}

void TestModes::resetRArmsTheRestart() {
    WindowFixture fixture;
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    dlg->SetMode(0);
    g_settings.SetText(kSlotSensorMode, "3");
    // The recorder is forced to recording, and the marks and position are moved off their
    // defaults, so the test can see kResetR reset each of them.
    ControllerProbe::SetRecording(dlg->Recorder(), true);
    dlg->Playback().SetMarks(40, 7);
    ControllerProbe::SetPosition(dlg->Playback(), 99);
    dlg->OnCommand(ctl::kResetR);
    // For the phone (sensor mode "3"), kResetR arms a countdown of 10 and stops the recording. It
    // keeps the sensor mode, puts the marks back to 0 and seekBarLength with position 0, and does
    // not start timer1001.
    QCOMPARE(dlg->m_restartCountdown, 10);
    QVERIFY(!dlg->Recorder().Recording());
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("3"));
    QCOMPARE(dlg->Playback().MarkStart(), 0);
    QCOMPARE(dlg->Playback().Position(), 0);
    QCOMPARE(dlg->Playback().MarkEnd(), dlg->Layout().seekBarLength);
    QVERIFY(!dlg->m_timer1001.isActive());
    // The test leaves recording mode and clears the countdown kResetR armed before OnDestroy.
    dlg->SetMode(2);
    dlg->m_restartCountdown = 0;
    dlg->OnDestroy();
}

void TestModes::resetRReopensTheMpu6050_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("modeAfter");
    // By the row names, ports 7 and 3 are the first and second enumerated ports, port 5 is not in
    // the list and "0" is no port. The expected sensor mode is "2" only for a listed port.
    QTest::newRow("second enumerated port") << "3"
                                            << "2";
    QTest::newRow("first enumerated port") << "7"
                                           << "2";
    QTest::newRow("port gone") << "5"
                               << "0";
    QTest::newRow("no port") << "0"
                             << "0";
}

void TestModes::resetRReopensTheMpu6050() {
    QFETCH(QString, port);
    QFETCH(QString, modeAfter);
    WindowFixture fixture;
    QVERIFY(fixture.Start(TypeThenEscape("42")));
    CKiravo2Dlg* dlg = &fixture.Window();
    // The list given to the head pose holds 7 then 3, the two enumerated ports the rows refer to.
    dlg->HeadPose().SetComPorts({{7, 3, 0, 0, 0, 0, 0, 0, 0}, {}});
    g_settings.SetText(kSlotSensorMode, "2");
    g_settings.SetText(kSlotComPort, port.toStdString());
    // With the MPU6050 (sensor mode "2"), kResetR sets the sensor mode to "0" and arms timer1001.
    // When that timer fires it sets "2" again for a listed port, leaves "0" otherwise, and keeps
    // the port setting.
    dlg->OnCommand(ctl::kResetR);
    // The reader is closed at once (head position by hand) and reopened 100 ms later.
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("0"));
    QVERIFY(dlg->m_timer1001.isActive());
    QTRY_VERIFY(!dlg->m_timer1001.isActive());
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotSensorMode)), modeAfter);
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotComPort)), port);
    // kResetR also armed the restart countdown; it is cleared before OnDestroy.
    dlg->m_restartCountdown = 0;
    dlg->OnDestroy();
}

QTEST_MAIN(TestModes)
#include "tst_modes.moc"
