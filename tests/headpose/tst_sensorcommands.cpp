// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "headpose/comport.h"
#include "headpose/comportlist.h"
#include "headpose/headposehub.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorcommands.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"
#include "platform/serialports.h"
#include "settings/settings.h"
#include "support/gyroemulator.h"
#include "support/phonepeer.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"
#include "support/windowfixture.h"

namespace {
// Port numbers that recordingSwitchesBetweenSources points at its two emulators; cleanup clears
// both overrides.
constexpr int kM5Port = 90;
constexpr int kMpuPort = 91;
// Two different poses, so SensorQuat shows which device is being read.
constexpr Quaternion kPoseA{0.5f, -0.25f, 0.75f, 0.125f};
constexpr Quaternion kPoseB{-0.5f, 0.375f, -0.625f, 1.0f};

// A white image; tests compare the panel with it to show that nothing was drawn.
QImage BlankPanel() {
    QImage image(85, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The expected panel for a mode, drawn by the same DrawSensorPanel that the window uses.
QImage PanelOfMode(int mode) {
    QImage image = BlankPanel();
    DrawSensorPanel(image, mode);
    return image;
}

// Fills the hub's port table as if these ports had been discovered. ComPortTables orders them, so
// {3, 12} gives menu item 0 for COM12 and item 1 for COM3.
void UsePorts(HeadPoseHub& hub, const std::vector<int>& ports) {
    std::vector<DiscoveredPort> found;
    for (const int n : ports)
        found.push_back({n, ComPortLabel(n, ComDeviceName(n), "emulated")});
    hub.SetComPorts(ComPortTables(found));
}

// Unlike the Send helper in the receiver tests, this does not check how many bytes were sent.
void SendText(const char* text) {
    SendToPhonePort(text, std::strlen(text));
}

// The index of a port in the menu (the table is kept in descending order).
int MenuIndexOf(const HeadPoseHub& hub, int port) {
    const auto& ports = hub.ComPorts().ports;
    for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
        if (ports[static_cast<std::size_t>(i)] == port)
            return i;
    }
    // Returned when the port is not in the table. A command built from it would land one below the
    // first item.
    return -1;
}
}  // namespace

class TestSensorCommands : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modeCommandsOutsideRecording_data();
    void modeCommandsOutsideRecording();
    void manualWhenAlreadyManualDoesNothing();
    void phoneWhenAlreadyPhoneOnlyShowsSetup();
    void directionCommands_data();
    void directionCommands();
    void recordingSwitchesBetweenSources();
    void recordingSwitchesToTheSimulatedHead();
    void ctrlShiftIsWatched();
    void commandsWorkWithoutTheWindow();

private:
    std::unique_ptr<WindowFixture> m_fixture;
    CKiravo2Dlg* m_dlg = nullptr;
};

// Each test gets a fresh window with an identity axis map and reference and a blank sensor panel,
// so any redraw shows. Mode 2 is what the tests treat as not recording; the recording tests switch
// to mode 0 with SetMode.
void TestSensorCommands::init() {
    m_fixture = std::make_unique<WindowFixture>();
    QVERIFY(m_fixture->Create());
    m_dlg = &m_fixture->Window();
    m_dlg->HeadPose().SetAxisMap("1+,2+,3+");
    m_dlg->HeadPose().SetReference({1.0f, 0.0f, 0.0f, 0.0f});
    m_dlg->Panel(ctl::kSensorPanel)->Image() = BlankPanel();
    m_dlg->m_mode = 2;
}

// The overrides are cleared so that a later test does not open the device paths of emulators that
// no longer exist.
void TestSensorCommands::cleanup() {
    m_dlg = nullptr;
    m_fixture.reset();
    SetComDevicePathOverride(kM5Port, "");
    SetComDevicePathOverride(kMpuPort, "");
}

// Mode texts in the rows: 0 manual, 1 M5StickC Plus, 2 MPU6050, 3 phone, 5 simulated head. An item
// past the listed ports selects port 0, as item 8, the last MPU6050 item, does here. Rows that
// pick no serial port expect 255 in the port slot.
void TestSensorCommands::modeCommandsOutsideRecording_data() {
    QTest::addColumn<QString>("modeBefore");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("modeAfter");
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<int>("messages");
    // Ports 12 and 3 are present: menu item 0 is COM12, item 1 COM3, item 2 no port.
    QTest::newRow("manual") << "1" << cmd::kManual << "0"
                            << "255" << 0;
    QTest::newRow("M5StickC Plus, item 0") << "0" << cmd::kM5StickPort0 << "1"
                                           << "12" << 0;
    QTest::newRow("M5StickC Plus, item 1") << "2" << cmd::kM5StickPort0 + 1 << "1"
                                           << "3" << 0;
    QTest::newRow("M5StickC Plus, item 2") << "0" << cmd::kM5StickPort0 + 2 << "1"
                                           << "0" << 0;
    QTest::newRow("MPU6050, item 1") << "1" << cmd::kMpu6050Port0 + 1 << "2"
                                     << "3" << 0;
    QTest::newRow("MPU6050, item 8") << "3" << cmd::kMpu6050Port0 + 8 << "2"
                                     << "0" << 0;
    // The phone row is the only one that shows a message: the phone setup text.
    QTest::newRow("phone") << "0" << cmd::kPhone << "3"
                           << "255" << 1;
    QTest::newRow("simulated head") << "3" << cmd::kSimulatedHead << "5"
                                    << "255" << 0;
    QTest::newRow("manual after the simulated head") << "5" << cmd::kManual << "0"
                                                     << "255" << 0;
}

void TestSensorCommands::modeCommandsOutsideRecording() {
    QFETCH(QString, modeBefore);
    QFETCH(int, command);
    QFETCH(QString, modeAfter);
    QFETCH(QString, portAfter);
    QFETCH(int, messages);
    ScriptedMessages scripted;
    UsePorts(m_dlg->HeadPose(), {3, 12});
    g_settings.SetText(kSlotSensorMode, modeBefore.toStdString());
    // Each row then checks the mode and port slots, the panel redrawn for the new mode, and the
    // message count.
    m_dlg->OnCommand(command);
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotSensorMode)), modeAfter);
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotComPort)), portAfter);
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), PanelOfMode(modeAfter.toInt()));
    QCOMPARE(static_cast<int>(scripted.Count()), messages);
    // Outside recording nothing is started here: the start sequence does that.
    QCOMPARE(m_dlg->m_mode.load(), 2);
    QVERIFY(!m_dlg->HeadPose().Serial().Running());
    QVERIFY(!m_dlg->HeadPose().Phone().Running());
    QVERIFY(!m_dlg->HeadPose().Simulated().Running());
}

// While recording the simulated head takes over at once, and manual input ends it.
void TestSensorCommands::recordingSwitchesToTheSimulatedHead() {
    g_settings.SetText(kSlotSensorMode, "0");
    // Mode 0 is recording, so choosing the simulated head starts its reader at once while the
    // window stays in mode 0.
    m_dlg->SetMode(0);
    m_dlg->OnCommand(cmd::kSimulatedHead);
    QCOMPARE(m_dlg->m_mode.load(), 0);
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("5"));
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), PanelOfMode(5));
    QTRY_VERIFY(m_dlg->HeadPose().Simulated().Running());
    const Quaternion first = m_dlg->HeadPose().SensorQuat();
    // A changing pose shows that the simulated reader is feeding the hub, not just running.
    QTRY_VERIFY(m_dlg->HeadPose().SensorQuat() != first);
    // Chosen again, it keeps the reader that runs.
    m_dlg->OnCommand(cmd::kSimulatedHead);
    QVERIFY(m_dlg->HeadPose().Simulated().Running());

    // Manual input stops the simulated reader and redraws the panel for mode 0.
    m_dlg->OnCommand(cmd::kManual);
    QTRY_VERIFY(!m_dlg->HeadPose().Simulated().Running());
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), PanelOfMode(0));
}

// The commands reach the window only through their signals.
void TestSensorCommands::commandsWorkWithoutTheWindow() {
    ScriptedMessages scripted;
    HeadPoseHub hub;
    UsePorts(hub, {3, 12});
    g_settings.SetText(kSlotSensorMode, "0");
    // With the callback answering false, the run is handled as outside recording:
    // RecordingModeApplied is never emitted and the serial reader stays stopped.
    SensorCommands commands(hub, [] { return false; });
    QSignalSpy shown(&commands, &SensorCommands::SensorModeShown);
    QSignalSpy applied(&commands, &SensorCommands::RecordingModeApplied);
    // Item 8 is the last MPU6050 item that SensorCommands handles, and item 9 is outside its
    // range.
    QVERIFY(SensorCommands::Handles(cmd::kMpu6050Port0 + 8));
    QVERIFY(!SensorCommands::Handles(cmd::kMpu6050Port0 + 9));
    // With ports {3, 12}, item 1 is COM3, so the mode becomes 2 and the port 3.
    commands.Run(cmd::kMpu6050Port0 + 1);
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("2"));
    QCOMPARE(g_settings.Text(kSlotComPort), std::string("3"));
    commands.Run(cmd::kManual);
    QCOMPARE(g_settings.Text(kSlotSensorMode), std::string("0"));
    // Each Run emits SensorModeShown once, carrying the new mode.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).at(0).toInt(), 2);
    QCOMPARE(shown.at(1).at(0).toInt(), 0);
    QCOMPARE(applied.size(), 0);  // nothing was recording
    QVERIFY(!hub.Serial().Running());
}

void TestSensorCommands::manualWhenAlreadyManualDoesNothing() {
    g_settings.SetText(kSlotSensorMode, "0");
    m_dlg->OnCommand(cmd::kManual);
    // When the mode is already manual, the panel is not redrawn.
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), BlankPanel());
}

void TestSensorCommands::phoneWhenAlreadyPhoneOnlyShowsSetup() {
    ScriptedMessages scripted;
    g_settings.SetText(kSlotSensorMode, "3");
    // Recording, with the phone already chosen: only the setup message appears, the panel is not
    // redrawn and no receiver is started.
    m_dlg->m_mode = 0;
    m_dlg->OnCommand(cmd::kPhone);
    QCOMPARE(scripted.Count(), std::size_t{1});
    QVERIFY(QString::fromStdString(scripted.Texts().front()).endsWith("Port number : 1108"));
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), BlankPanel());
    QVERIFY(!m_dlg->HeadPose().Phone().Running());
}

void TestSensorCommands::directionCommands_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("slot");
    // Each direction command sets its own axis map and stores its number in the direction slot;
    // Direction 4 is kDirection1 + 3.
    QTest::newRow("Direction 1") << cmd::kDirection1 << "1+,3-,2+"
                                 << "1";
    QTest::newRow("Direction 4") << cmd::kDirection1 + 3 << "1-,3-,2-"
                                 << "4";
    QTest::newRow("Direction 8") << cmd::kDirection8 << "1+,3+,2-"
                                 << "8";
}

void TestSensorCommands::directionCommands() {
    QFETCH(int, command);
    QFETCH(QString, map);
    QFETCH(QString, slot);
    m_dlg->OnCommand(command);
    QCOMPARE(QString::fromStdString(m_dlg->HeadPose().AxisMap()), map);
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotSensorDirection)), slot);
}

void TestSensorCommands::recordingSwitchesBetweenSources() {
    ScriptedMessages scripted;
    GyroEmulator m5(GyroEmulator::Kind::M5Stick);
    GyroEmulator mpu(GyroEmulator::Kind::Mpu6050);
    QVERIFY2(m5.Start(), m5.Error().c_str());
    QVERIFY2(mpu.Start(), mpu.Error().c_str());
    SetComDevicePathOverride(kM5Port, m5.ReaderPath());
    SetComDevicePathOverride(kMpuPort, mpu.ReaderPath());
    m5.SetQuaternion(kPoseA);
    mpu.SetQuaternion(kPoseB);
    UsePorts(m_dlg->HeadPose(), {kM5Port, kMpuPort});
    g_settings.SetText(kSlotSensorMode, "0");
    // From here on the window is recording, so each source command switches the running reader
    // over at once.
    m_dlg->SetMode(0);

    // MenuIndexOf turns the port number into the menu item that the command offset expects.
    m_dlg->OnCommand(cmd::kM5StickPort0 + MenuIndexOf(m_dlg->HeadPose(), kM5Port));
    QCOMPARE(m_dlg->m_mode.load(), 0);
    QTRY_COMPARE(m_dlg->HeadPose().SensorQuat(), kPoseA);

    // The old reader has let its port go by the time the command returns.
    m_dlg->OnCommand(cmd::kMpu6050Port0 + MenuIndexOf(m_dlg->HeadPose(), kMpuPort));
    QVERIFY(!m_dlg->HeadPose().PortTable().IsOpen(kM5Port));
    // The port slot now records port 91.
    QCOMPARE(g_settings.Text(kSlotComPort), std::to_string(kMpuPort));
    QTRY_COMPARE(m_dlg->HeadPose().SensorQuat(), kPoseB);
    QCOMPARE(m_dlg->Panel(ctl::kSensorPanel)->Image(), PanelOfMode(2));

    // The same port again: the new reader opens it once the old one has closed it.
    mpu.SetQuaternion(kPoseA);
    m_dlg->OnCommand(cmd::kMpu6050Port0 + MenuIndexOf(m_dlg->HeadPose(), kMpuPort));
    QTRY_COMPARE(m_dlg->HeadPose().SensorQuat(), kPoseA);

    // Choosing the phone shows the setup message and closes the MPU6050 port before the receiver
    // takes over.
    m_dlg->OnCommand(cmd::kPhone);
    QCOMPARE(scripted.Count(), std::size_t{1});
    QVERIFY(!m_dlg->HeadPose().PortTable().IsOpen(kMpuPort));
    QTRY_VERIFY(m_dlg->HeadPose().Phone().Running());
    // The w field 255 gives 127/128 = 0.9921875, and 128 gives 0 for the other fields.
    SendText("Q:255128128128");
    QTRY_COMPARE(m_dlg->HeadPose().SensorQuat(), (Quaternion{0.9921875f, 0, 0, 0}));

    // Manual stops the receiver; port 1108 is free again soon after.
    m_dlg->OnCommand(cmd::kManual);
    QCOMPARE(m_dlg->m_mode.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->HeadPose().Phone().Running(), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(PhonePortIsFree(), 1500);
}

void TestSensorCommands::ctrlShiftIsWatched() {
    // Noting no modifiers and then querying once clears any press left over from before.
    m_dlg->HeadPose().NoteKeyboardModifiers(false, false);
    m_dlg->HeadPose().QueryCtrlShift();
    // Control alone is not enough; CtrlShiftDown turns true only when Shift is pressed while
    // Control is held.
    QTest::keyPress(m_dlg, Qt::Key_Control, Qt::NoModifier);
    QVERIFY(!m_dlg->HeadPose().CtrlShiftDown());
    QTest::keyPress(m_dlg, Qt::Key_Shift, Qt::ControlModifier);
    QVERIFY(m_dlg->HeadPose().CtrlShiftDown());
    QTest::keyRelease(m_dlg, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!m_dlg->HeadPose().CtrlShiftDown());
    // The press is remembered for the reader until it asks.
    QVERIFY(m_dlg->HeadPose().QueryCtrlShift());
    QVERIFY(!m_dlg->HeadPose().QueryCtrlShift());
}

// QTEST_MAIN sets up a full application object, because this test drives a real window and its key
// events.
QTEST_MAIN(TestSensorCommands)
#include "tst_sensorcommands.moc"
