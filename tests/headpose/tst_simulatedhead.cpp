// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated head sensor: the pose it reports, its reader, and how the sensor-mode text
// selects it without any other test of that setting taking it for another source.
#include <QtTest>

#include <cmath>

#include "headpose/headposehub.h"
#include "headpose/simulatedhead.h"
#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// The figure's turn about its vertical axis and its nod, in degrees, from a pose that is a
// turn after a nod (w, x, y, z) = (c1 c2, c1 s2, s1 s2, s1 c2).
double TurnOf(const Quaternion& q) {
    return 2 * std::atan2(q.z, q.w) * 180 / kPi;
}
double NodOf(const Quaternion& q) {
    return 2 * std::atan2(q.x, q.w) * 180 / kPi;
}
}  // namespace

class TestSimulatedHead : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sensorModeChecks_data();
    void sensorModeChecks();
    void poseTurnsTheFigure_data();
    void poseTurnsTheFigure();
    void readerTurnsTheSharedPose();
    void readerStopsWhenAnotherSourceIsChosen();
    void secondReaderLeavesTheFirstInCharge();

private:
    std::unique_ptr<HeadPoseHub> m_hub;
};

void TestSimulatedHead::init() {
    g_settings.ResetToDefaults();
    m_hub = std::make_unique<HeadPoseHub>();
    m_hub->SetAxisMap(AxisMapForDirection(2));
}

void TestSimulatedHead::cleanup() {
    m_hub.reset();
}

// Every test of the sensor-mode text, against the simulated head's value and its neighbours:
// the manual "0", the readers' "1", "2" and "3", the key and click presets (mode number 0) and
// the simulated head itself.
void TestSimulatedHead::sensorModeChecks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("m5Stick");
    QTest::addColumn<bool>("mpu6050");
    QTest::addColumn<bool>("phone");
    QTest::addColumn<bool>("presets");
    QTest::addColumn<bool>("simulated");
    QTest::newRow("simulated head") << "5" << false << false << false << false << false << true;
    QTest::newRow("leading blank") << " 5" << false << false << false << false << false << true;
    QTest::newRow("twice") << "55" << false << false << false << false << false << true;
    QTest::newRow("manual") << "0" << true << false << false << false << true << false;
    QTest::newRow("M5StickC Plus") << "1" << false << true << false << false << false << false;
    QTest::newRow("MPU6050") << "2" << false << false << true << false << false << false;
    QTest::newRow("phone") << "3" << false << false << false << true << false << false;
    // The presets read the number, 5: keys and clicks then zero the heading instead.
    QTest::newRow("05 is manual") << "05" << true << false << false << false << false << false;
    QTest::newRow("15 is the M5StickC")
        << "15" << false << true << false << false << false << false;
    QTest::newRow("25 is the MPU6050") << "25" << false << false << true << false << false << false;
    QTest::newRow("35 is the phone") << "35" << false << false << false << true << false << false;
    QTest::newRow("4 is nothing") << "4" << false << false << false << false << false << false;
}

void TestSimulatedHead::sensorModeChecks() {
    QFETCH(QString, text);
    QFETCH(bool, manual);
    QFETCH(bool, m5Stick);
    QFETCH(bool, mpu6050);
    QFETCH(bool, phone);
    QFETCH(bool, presets);
    QFETCH(bool, simulated);
    g_settings.SetText(kSlotSensorMode, text.toStdString());
    QCOMPARE(ManualHeadPosition(), manual);
    QCOMPARE(g_settings.Contains(kSlotSensorMode, "1"), m5Stick);
    QCOMPARE(g_settings.Contains(kSlotSensorMode, "2"), mpu6050);
    QCOMPARE(g_settings.Contains(kSlotSensorMode, "3"), phone);
    QCOMPARE(g_settings.ScanInt(kSlotSensorMode, 0) == 0, presets);
    QCOMPARE(IsSimulatedSensorModeText(g_settings.Text(kSlotSensorMode)), simulated);
}

// Through the default reference and direction 2, the sample becomes the figure's turn and nod.
void TestSimulatedHead::poseTurnsTheFigure_data() {
    QTest::addColumn<double>("seconds");
    QTest::newRow("start") << 0.0;
    QTest::newRow("1 s") << 1.0;
    QTest::newRow("furthest right") << 2.5;
    QTest::newRow("back in the middle") << 5.0;
    QTest::newRow("furthest left") << 7.5;
}

void TestSimulatedHead::poseTurnsTheFigure() {
    QFETCH(double, seconds);
    const Quaternion pose = ConvertSensorQuaternion(
        kInitialHeadReference, SimulatedHeadQuaternion(seconds), AxisMapForDirection(2));
    QVERIFY2(std::abs(TurnOf(pose) - SimulatedTurnDegrees(seconds)) < 0.01,
             qPrintable(QString::number(TurnOf(pose))));
    QVERIFY(std::abs(NodOf(pose) - SimulatedNodDegrees(seconds)) < 0.01);
    // Slowly: never more than 25 degrees to a side, 8 up or down.
    QVERIFY(std::abs(SimulatedTurnDegrees(seconds)) <= kSimulatedTurnDegrees);
    QVERIFY(std::abs(SimulatedNodDegrees(seconds)) <= kSimulatedNodDegrees);
}

void TestSimulatedHead::readerTurnsTheSharedPose() {
    g_settings.SetText(kSlotSensorMode, kSimulatedSensorModeText);
    const std::uint64_t before = m_hub->SamplesApplied();
    m_hub->Simulated().Start();
    QTRY_VERIFY(m_hub->Simulated().Running());
    QTRY_VERIFY(m_hub->SensorQuat() != kInitialSensorQuat);
    QCOMPARE(QString::fromStdString(m_hub->Status()).left(9), QString("Simulated"));
    // The figure turns: within a second it is several degrees to the side.
    QTRY_VERIFY_WITH_TIMEOUT(TurnOf(m_hub->Pose()) > 5.0, 3000);
    QVERIFY(m_hub->SamplesApplied() > before + 10);

    m_hub->StopAndJoinReaders();
    QVERIFY(!m_hub->Simulated().Running());
    const Quaternion last = m_hub->SensorQuat();
    const std::uint64_t applied = m_hub->SamplesApplied();
    QTest::qWait(3 * kSimulatedSampleMs);
    QCOMPARE(m_hub->SensorQuat(), last);
    QCOMPARE(m_hub->SamplesApplied(), applied);
}

// Outside a recording the menu only changes the setting; the reader notices by itself.
void TestSimulatedHead::readerStopsWhenAnotherSourceIsChosen() {
    g_settings.SetText(kSlotSensorMode, kSimulatedSensorModeText);
    m_hub->Simulated().Start();
    QTRY_VERIFY(m_hub->Simulated().Running());
    g_settings.SetText(kSlotSensorMode, "0");
    QTRY_VERIFY(!m_hub->Simulated().Running());
    // A preset set now stays.
    m_hub->SetManualPreset(4);
    QTest::qWait(3 * kSimulatedSampleMs);
    QCOMPARE(m_hub->Pose(), ManualPreset(4));
}

// As with the phone's port, one simulated head runs at a time; a new one after a stop takes over.
void TestSimulatedHead::secondReaderLeavesTheFirstInCharge() {
    g_settings.SetText(kSlotSensorMode, kSimulatedSensorModeText);
    m_hub->Simulated().Start();
    QTRY_VERIFY(m_hub->Simulated().Running());
    QCOMPARE(m_hub->Simulated().Run(), -3);
    QVERIFY(m_hub->Simulated().Running());

    m_hub->StopReaders();
    m_hub->Simulated().Start();
    QTRY_VERIFY(m_hub->Simulated().Running());
    const std::uint64_t applied = m_hub->SamplesApplied();
    QTRY_VERIFY(m_hub->SamplesApplied() > applied + 3);
}

QTEST_GUILESS_MAIN(TestSimulatedHead)
#include "tst_simulatedhead.moc"
