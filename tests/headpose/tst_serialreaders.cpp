// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <thread>

#include "headpose/comport.h"
#include "headpose/headposehub.h"
#include "headpose/sensorframes.h"
#include "platform/serialports.h"
#include "settings/settings.h"
#include "support/gyroemulator.h"

Q_DECLARE_METATYPE(GyroEmulator::Kind)

namespace {
constexpr int kPort = 90;  // COM90 is led to the emulator's pseudo-terminal

// Values that both devices carry exactly (multiples of 1/16384).
constexpr Quaternion kPoseA{0.5f, -0.25f, 0.75f, 0.125f};
constexpr Quaternion kPoseB{-0.5f, 0.375f, -0.625f, 1.0f};
constexpr Quaternion kPoseC{0.25f, 0.5f, -0.75f, -0.125f};
const std::string kZeroStatus = "00,00,00,00,00,00,00,00,00,00,00,00";

const char* ModeOf(GyroEmulator::Kind kind) {
    return kind == GyroEmulator::Kind::M5Stick ? "1" : "2";
}

std::vector<std::uint8_t> FrameOf(GyroEmulator::Kind kind, const Quaternion& q) {
    return kind == GyroEmulator::Kind::M5Stick ? GyroEmulator::M5StickFrame(q)
                                               : GyroEmulator::Mpu6050Frame(q);
}

// The status line a frame gives.
std::string StatusOf(GyroEmulator::Kind kind, const std::vector<std::uint8_t>& frame) {
    if (kind == GyroEmulator::Kind::M5Stick)
        return M5StickStatus(
            std::span<const std::uint8_t, kM5StickFrameSize>(frame.data(), kM5StickFrameSize));
    return Mpu6050Status(
        std::span<const std::uint8_t, kMpu6050FrameSize>(frame.data(), kMpu6050FrameSize));
}

SerialGyro GyroOf(GyroEmulator::Kind kind) {
    return kind == GyroEmulator::Kind::M5Stick ? SerialGyro::M5Stick : SerialGyro::Mpu6050;
}
}  // namespace

class TestSerialReaders : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readerFollowsDevice_data();
    void readerFollowsDevice();
    void streamStartingMidFrameIsAligned_data();
    void streamStartingMidFrameIsAligned();
    void firstFrameAfterStartIsTaken_data();
    void firstFrameAfterStartIsTaken();
    void shortReadIsExamined_data();
    void shortReadIsExamined();
    void garbageIsNeverApplied_data();
    void garbageIsNeverApplied();
    void silentDeviceStillStops_data();
    void silentDeviceStillStops();
    void modeChangeStopsReader_data();
    void modeChangeStopsReader();
    void ctrlShiftResendsStartCommand();
    void mpu6050HandshakeRepeatsUntilAnswered();
    void openFailuresEndReader_data();
    void openFailuresEndReader();

private:
    void StartReader(GyroEmulator::Kind kind) { m_hub->Serial().Start(GyroOf(kind)); }

    std::unique_ptr<HeadPoseHub> m_hub;
};

void TestSerialReaders::init() {
    g_settings.ResetToDefaults();
    m_hub = std::make_unique<HeadPoseHub>();
    m_hub->SetAxisMap("1+,2+,3+");
    m_hub->SetReference({1.0f, 0.0f, 0.0f, 0.0f});
    g_settings.SetInt(kSlotComPort, kPort);
}

void TestSerialReaders::cleanup() {
    m_hub->StopAndJoinReaders();
    const bool open = m_hub->PortTable().IsOpen(kPort);
    m_hub.reset();
    SetComDevicePathOverride(kPort, "");
    QVERIFY(!open);
}

void TestSerialReaders::readerFollowsDevice_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::addColumn<QString>("startStatus");
    QTest::newRow("M5StickC Plus") << GyroEmulator::Kind::M5Stick << "M5StickCPlus_start";
    QTest::newRow("MPU6050") << GyroEmulator::Kind::Mpu6050 << "MPU6050_start";
}

void TestSerialReaders::readerFollowsDevice() {
    QFETCH(GyroEmulator::Kind, kind);
    QFETCH(QString, startStatus);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetQuaternion(kPoseA);

    StartReader(kind);
    QTRY_VERIFY(device.Started());
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseA);
    QCOMPARE(m_hub->Pose(), kPoseA);
    QVERIFY(m_hub->Serial().Running());
    QVERIFY(m_hub->PortTable().IsOpen(kPort));

    // The axis mapping and the reference apply to what the device sends.
    m_hub->SetAxisMap("2+,3-,1-");
    device.SetQuaternion(kPoseB);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseB);
    QTRY_COMPARE(m_hub->Pose(), ConvertSensorQuaternion({1, 0, 0, 0}, kPoseB, "2+,3-,1-"));

    const QString status = QString::fromStdString(m_hub->Status());
    QVERIFY2(status != startStatus && status.count(',') == 11, qPrintable(status));
    QVERIFY2(status.startsWith(kind == GyroEmulator::Kind::M5Stick ? "01,00," : "24,02,"),
             qPrintable(status));

    m_hub->StopAndJoinReaders();
    QVERIFY(!m_hub->PortTable().IsOpen(kPort));
    QVERIFY(!m_hub->Serial().Running());
}

void TestSerialReaders::streamStartingMidFrameIsAligned_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("frames");  // whole frames after the partial one
    // The M5StickC Plus reader skips to the next 0x01 0x00 pair: the frame after the one its
    // first read ends in is taken, one frame later when the read ends between the pair's two
    // bytes. The MPU6050 reader moves on by one byte a read, so it is in step within 13 reads.
    QTest::newRow("M5StickC Plus, 17 bytes in") << GyroEmulator::Kind::M5Stick << 17 << 2;
    QTest::newRow("M5StickC Plus, 47 bytes in") << GyroEmulator::Kind::M5Stick << 47 << 2;
    QTest::newRow("M5StickC Plus, 1 byte in") << GyroEmulator::Kind::M5Stick << 1 << 3;
    QTest::newRow("MPU6050, 5 bytes in") << GyroEmulator::Kind::Mpu6050 << 5 << 15;
    QTest::newRow("MPU6050, 13 bytes in") << GyroEmulator::Kind::Mpu6050 << 13 << 15;
}

void TestSerialReaders::streamStartingMidFrameIsAligned() {
    QFETCH(GyroEmulator::Kind, kind);
    QFETCH(int, offset);
    QFETCH(int, frames);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetQuaternion(kPoseA);
    StartReader(kind);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseA);
    // In step with whole frames, the reader waits for the next one.
    device.SetStreaming(false);

    // The rest of a frame of another pose, then whole frames of pose B: nothing but B is taken.
    const auto other = FrameOf(kind, kPoseC);
    const auto whole = FrameOf(kind, kPoseB);
    std::vector<std::uint8_t> bytes(other.begin() + offset, other.end());
    for (int i = 0; i < frames; ++i)
        bytes.insert(bytes.end(), whole.begin(), whole.end());
    device.SendRaw(bytes);
    bool strange = false;
    QTRY_VERIFY(
        (strange = strange || (m_hub->SensorQuat() != kPoseA && m_hub->SensorQuat() != kPoseB),
         m_hub->SensorQuat() == kPoseB));
    QVERIFY2(!strange, "a pose other than the frames' was taken");
    QCOMPARE(m_hub->Status(), StatusOf(kind, whole));
}

void TestSerialReaders::firstFrameAfterStartIsTaken_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::newRow("M5StickC Plus") << GyroEmulator::Kind::M5Stick;
    QTest::newRow("MPU6050") << GyroEmulator::Kind::Mpu6050;
}

// The one frame the device sends after the start reaches the head pose: no frame has to vouch for
// it.
void TestSerialReaders::firstFrameAfterStartIsTaken() {
    QFETCH(GyroEmulator::Kind, kind);
    const bool m5 = kind == GyroEmulator::Kind::M5Stick;
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetStreaming(false);
    const auto frame = FrameOf(kind, kPoseB);
    const std::string started = m5 ? "M5StickCPlus_start" : "MPU6050_start";
    // The first read waits a second at most: a machine too busy to send the frame within it
    // shows that in the status line, and the reader is started again.
    for (int attempt = 0;; ++attempt) {
        QVERIFY2(attempt < 5, "the frame never came within the reader's first read");
        const int commands = device.StartCommandsReceived() + device.HandshakesReceived();
        m_hub->SetStatus("before");
        StartReader(kind);
        QTRY_VERIFY(device.StartCommandsReceived() + device.HandshakesReceived() > commands);
        // A byte that waits until the reader empties its queue, just before its first read (the
        // MPU6050's answer to the handshake).
        device.SendRaw({m5 ? std::uint8_t(0xEE) : std::uint8_t(0x00)});
        QTRY_VERIFY(m_hub->PortTable().InputCount(kPort) > 0 || m_hub->Status() != started);
        QTRY_VERIFY(m_hub->PortTable().InputCount(kPort) == 0 && m_hub->Status() == started);
        device.SendRaw(frame);
        const auto missed = [&] {
            const std::string status = m_hub->Status();
            return status != started && status != StatusOf(kind, frame);
        };
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->SensorQuat() == kPoseB || missed(), 5000);
        if (m_hub->SensorQuat() == kPoseB)
            break;
        m_hub->StopAndJoinReaders();
    }
    QCOMPARE(m_hub->Status(), StatusOf(kind, frame));
}

void TestSerialReaders::shortReadIsExamined_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::addColumn<int>("cut");  // bytes of the frame that come before the device falls silent
    // Both cut after the second value: w and x are new, y and z those of the frame before.
    QTest::newRow("M5StickC Plus") << GyroEmulator::Kind::M5Stick << 40;
    QTest::newRow("MPU6050") << GyroEmulator::Kind::Mpu6050 << 6;
}

// A read that the device leaves short is examined like a full one, over what the frame before
// left in the buffer; the next whole frame is taken at once.
void TestSerialReaders::shortReadIsExamined() {
    QFETCH(GyroEmulator::Kind, kind);
    QFETCH(int, cut);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetQuaternion(kPoseA);
    StartReader(kind);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseA);
    device.SetStreaming(false);

    const auto partial = FrameOf(kind, kPoseC);
    device.SendRaw({partial.begin(), partial.begin() + cut});
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->SensorQuat(),
                              (Quaternion{kPoseC.w, kPoseC.x, kPoseA.y, kPoseA.z}), 5000);
    device.SendRaw(FrameOf(kind, kPoseB));
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseB);
}

void TestSerialReaders::garbageIsNeverApplied_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::newRow("M5StickC Plus") << GyroEmulator::Kind::M5Stick;
    QTest::newRow("MPU6050") << GyroEmulator::Kind::Mpu6050;
}

void TestSerialReaders::garbageIsNeverApplied() {
    QFETCH(GyroEmulator::Kind, kind);
    // The ten-second run lives in fuzz/run.sh; two seconds cover many resynchronisations here.
    const int garbageMs = qEnvironmentVariableIntValue("KIRAVO_GARBAGE_MS") > 0
                              ? qEnvironmentVariableIntValue("KIRAVO_GARBAGE_MS")
                              : 2000;
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetQuaternion(kPoseA);
    StartReader(kind);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseA);

    device.SendGarbageFor(garbageMs);
    bool changed = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        (changed = changed || m_hub->SensorQuat() != kPoseA, !device.SendingGarbage()),
        garbageMs + 5000);
    QVERIFY2(!changed, "a pose was taken from random bytes");
    QCOMPARE(m_hub->SensorQuat(), kPoseA);

    // Valid frames again: in step once the frame that ends the garbage has been skipped, or for
    // the MPU6050, which moves on by one byte a read, within 13 reads more.
    device.SetStreaming(false);
    device.SetQuaternion(kPoseB);
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < (kind == GyroEmulator::Kind::M5Stick ? 3 : 17); ++i) {
        const auto f = kind == GyroEmulator::Kind::M5Stick ? GyroEmulator::M5StickFrame(kPoseB)
                                                           : GyroEmulator::Mpu6050Frame(kPoseB);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    device.SendRaw(frames);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseB);
}

void TestSerialReaders::silentDeviceStillStops_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::newRow("M5StickC Plus") << GyroEmulator::Kind::M5Stick;
    QTest::newRow("MPU6050") << GyroEmulator::Kind::Mpu6050;
}

void TestSerialReaders::silentDeviceStillStops() {
    QFETCH(GyroEmulator::Kind, kind);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetStreaming(false);
    if (kind == GyroEmulator::Kind::Mpu6050)
        device.SendRaw({0x00});  // answers the handshake, then stays silent
    StartReader(kind);
    QTRY_VERIFY(m_hub->PortTable().IsOpen(kPort));
    QTRY_VERIFY(device.Started());

    // The run flag alone, as the end of a recording clears it.
    m_hub->OnRecordingEnded();
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->PortTable().IsOpen(kPort), 1500);
}

void TestSerialReaders::modeChangeStopsReader_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::addColumn<QString>("otherMode");
    QTest::newRow("M5StickC Plus to manual") << GyroEmulator::Kind::M5Stick << "0";
    QTest::newRow("MPU6050 to phone") << GyroEmulator::Kind::Mpu6050 << "3";
}

void TestSerialReaders::modeChangeStopsReader() {
    QFETCH(GyroEmulator::Kind, kind);
    QFETCH(QString, otherMode);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    device.SetQuaternion(kPoseA);
    StartReader(kind);
    QTRY_COMPARE(m_hub->SensorQuat(), kPoseA);

    g_settings.SetText(kSlotSensorMode, otherMode.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->PortTable().IsOpen(kPort), 1500);
    // The pose keeps its last value.
    device.SetQuaternion(kPoseB);
    QCOMPARE(m_hub->SensorQuat(), kPoseA);
}

void TestSerialReaders::ctrlShiftResendsStartCommand() {
    GyroEmulator device(GyroEmulator::Kind::M5Stick);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, "1");
    m_hub->Serial().Start(SerialGyro::M5Stick);
    QTRY_VERIFY(m_hub->SamplesApplied() > 0 && device.StartCommandsReceived() == 1);

    // Held down: once per frame read.
    m_hub->NoteKeyboardModifiers(true, true);
    QTRY_VERIFY(device.StartCommandsReceived() >= 4);
    m_hub->NoteKeyboardModifiers(false, false);
    m_hub->QueryCtrlShift();
    const std::uint64_t applied = m_hub->SamplesApplied();
    QTRY_VERIFY(m_hub->SamplesApplied() > applied + 3);
    const int afterRelease = device.StartCommandsReceived();
    QTRY_VERIFY(m_hub->SamplesApplied() > applied + 10);
    QVERIFY(device.StartCommandsReceived() <= afterRelease + 1);

    // A press shorter than a frame is still seen once.
    m_hub->NoteKeyboardModifiers(true, true);
    m_hub->NoteKeyboardModifiers(false, false);
    QTRY_COMPARE(device.StartCommandsReceived(), afterRelease + 1);
    // Shift alone does nothing.
    m_hub->NoteKeyboardModifiers(false, true);
    const std::uint64_t later = m_hub->SamplesApplied();
    QTRY_VERIFY(m_hub->SamplesApplied() > later + 5);
    QCOMPARE(device.StartCommandsReceived(), afterRelease + 1);
}

void TestSerialReaders::mpu6050HandshakeRepeatsUntilAnswered() {
    GyroEmulator device(GyroEmulator::Kind::Mpu6050);
    QVERIFY2(device.Start(), device.Error().c_str());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetText(kSlotSensorMode, "2");
    device.SetStreaming(false);
    m_hub->SetStatus("before");
    m_hub->Serial().Start(SerialGyro::Mpu6050);
    QTRY_VERIFY(device.HandshakesReceived() >= 3);
    QCOMPARE(m_hub->Status(), std::string("before"));
    // Told to stop while it still waits for an answer: it closes the port and ends.
    m_hub->OnRecordingEnded();
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->PortTable().IsOpen(kPort), 1000);
    QCOMPARE(m_hub->Status(), std::string("before"));
}

void TestSerialReaders::openFailuresEndReader_data() {
    QTest::addColumn<GyroEmulator::Kind>("kind");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("statusAfter");
    QTest::newRow("M5StickC Plus, port 0") << GyroEmulator::Kind::M5Stick << "0"
                                           << "M5StickCPlus_start";
    QTest::newRow("M5StickC Plus, missing device") << GyroEmulator::Kind::M5Stick << "missing"
                                                   << "M5StickCPlus_start";
    QTest::newRow("MPU6050, port 0") << GyroEmulator::Kind::Mpu6050 << "0"
                                     << "previous";
    QTest::newRow("MPU6050, port in use") << GyroEmulator::Kind::Mpu6050 << "in use"
                                          << "previous";
}

void TestSerialReaders::openFailuresEndReader() {
    QFETCH(GyroEmulator::Kind, kind);
    QFETCH(QString, portText);
    QFETCH(QString, statusAfter);
    GyroEmulator device(kind);
    QVERIFY2(device.Start(), device.Error().c_str());
    g_settings.SetText(kSlotSensorMode, ModeOf(kind));
    m_hub->SetStatus("previous");
    const Quaternion before = m_hub->Pose();
    if (portText == "0") {
        g_settings.SetText(kSlotComPort, "0");
    } else if (portText == "missing") {
        SetComDevicePathOverride(kPort, device.ReaderPath() + ".gone");
    } else {
        SetComDevicePathOverride(kPort, device.ReaderPath());
        QCOMPARE(m_hub->PortTable().OpenComPort(kPort), 0);
        QCOMPARE(m_hub->PortTable().OpenComPort(kPort), 2);
    }
    // The body runs to its end on this thread: no wait on a stop request.
    const int result = m_hub->Serial().Run(GyroOf(kind));
    QCOMPARE(result, 0);
    QCOMPARE(QString::fromStdString(m_hub->Status()), statusAfter);
    QCOMPARE(m_hub->Pose(), before);
    QCOMPARE(device.HandshakesReceived() + device.StartCommandsReceived(), 0);
    if (portText == "in use") {
        QVERIFY(m_hub->PortTable().IsOpen(kPort));
        QVERIFY(m_hub->PortTable().Close(kPort));
    }
    QCOMPARE(m_hub->PortTable().OpenComPort(0), 1);
    QCOMPARE(m_hub->PortTable().OpenComPort(257), 1);
}

QTEST_GUILESS_MAIN(TestSerialReaders)
#include "tst_serialreaders.moc"
