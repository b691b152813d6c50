// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include "headpose/comportlist.h"
#include "headpose/headposehub.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorframes.h"
#include "platform/serialports.h"
#include "settings/settings.h"

// Unit tests for the head-pose code: the nine-cell preset grid, axis maps per sensor direction,
// quaternion conversion with the reference on the left, zeroing, the M5Stick, MPU6050 and phone
// datagram parsers, and the COM port numbering and tables. QtTest runs init before each test,
// which restores default settings in the global g_settings and builds a fresh HeadPoseHub with the
// direction 2 axis map, so no test sees another's hub or settings. Most tests pair a _data
// function that adds columns and rows with a slot that fetches them. Registering Quaternion as a
// metatype is what lets it serve as a column type in those tables.
Q_DECLARE_METATYPE(Quaternion)

namespace {
// Copies the bytes into a vector for decoders that take bytes. String literals reach it through
// QByteArray's implicit conversion, so that copy ends at the first NUL.
std::vector<std::uint8_t> Bytes(const QByteArray& a) {
    return {a.begin(), a.end()};
}

// Builds an M5Stick frame whose header bytes are 0x01, 0x00 and whose four floats w, x, y, z fill
// offsets 32 to 47. All other bytes are zero.
std::array<std::uint8_t, kM5StickFrameSize> M5Frame(float w, float x, float y, float z) {
    std::array<std::uint8_t, kM5StickFrameSize> f{};
    f[0] = 0x01;
    f[1] = 0x00;
    const float v[4] = {w, x, y, z};
    std::memcpy(&f[32], v, sizeof v);  // little-endian host
    return f;
}

// Compares component by component against an absolute tolerance, for results made by float
// products where exact QCOMPARE is too strict. q and -q count as different.
bool Near(const Quaternion& a, const Quaternion& b, float eps = 1e-6f) {
    return std::abs(a.w - b.w) <= eps && std::abs(a.x - b.x) <= eps && std::abs(a.y - b.y) <= eps &&
           std::abs(a.z - b.z) <= eps;
}

// Formats the four components, comma separated, as the failure message for QVERIFY2.
QByteArray Text(const Quaternion& q) {
    return QByteArray::number(q.w) + ", " + QByteArray::number(q.x) + ", " +
           QByteArray::number(q.y) + ", " + QByteArray::number(q.z);
}
}  // namespace

// Each private slot is a test function, except init, which QtTest calls before every test function
// and every data row.
class TestHeadPose : public QObject {
    Q_OBJECT

private slots:
    void presetForPoint_data();
    void presetForPoint();
    void init();

    void presets_data();
    void presets();
    void presetLeavesSampleAndReference();
    void directions_data();
    void directions();
    void conversion_data();
    void conversion();
    void setSensorDirectionSavesAndMaps();
    void zeroingRemovesHeading();
    void zeroingTick_data();
    void zeroingTick();
    void resetHead_data();
    void resetHead();
    void poseIsReadWhole();

    void mpu6050Values_data();
    void mpu6050Values();
    void m5StickFrame_data();
    void m5StickFrame();
    void m5StickResync_data();
    void m5StickResync();
    void mpu6050Frame();
    void statusTexts();

    void phoneDatagrams_data();
    void phoneDatagrams();
    void phoneFieldKeepsPreviousNumber();
    void phoneSetupText_data();
    void phoneSetupText();
    void phoneDatagramTaken_data();
    void phoneDatagramTaken();

    void comMapping_data();
    void comMapping();
    void comTables_data();
    void comTables();
    void startupPortChoice_data();
    void startupPortChoice();
    void enumerationListsOnlyMappedDevices();

private:
    // Owned by the fixture and replaced in each init, which destroys the previous hub.
    std::unique_ptr<HeadPoseHub> m_hub;
};

void TestHeadPose::init() {
    // Settings go back to defaults first, so slots written by one test, such as sensor mode,
    // posture or COM port, never reach the next.
    g_settings.ResetToDefaults();
    m_hub = std::make_unique<HeadPoseHub>();
    // Direction 2 gives "2+,3-,1-". Tests that need another map set their own.
    m_hub->SetAxisMap(AxisMapForDirection(2));
}

// PresetForPoint maps a point to a keypad-style cell: top row 7, 8, 9, bottom row 1, 2, 3. Each
// third is open on its low side and closed on its high side, and points outside the picture give
// 5.
void TestHeadPose::presetForPoint_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("preset");
    // The picture at (100, 50), 300 x 240: thirds at x 200, 300, 400 and y 130, 210, 290.
    QTest::newRow("top left") << 101 << 51 << 7;
    QTest::newRow("top middle") << 250 << 100 << 8;
    QTest::newRow("top right") << 400 << 130 << 9;
    QTest::newRow("middle left") << 150 << 131 << 4;
    QTest::newRow("centre") << 250 << 170 << 5;
    QTest::newRow("middle right") << 350 << 210 << 6;
    QTest::newRow("bottom left") << 200 << 290 << 1;
    QTest::newRow("bottom middle") << 201 << 211 << 2;
    QTest::newRow("bottom right") << 399 << 289 << 3;
    // x = 200 falls on the first third line and counts with the left column, since the columns are
    // (100, 200], (200, 300] and (300, 400].
    QTest::newRow("exactly on the first third: left column") << 200 << 100 << 7;
    // The left and top edges are outside and give 5, while the right edge (x 400) and bottom edge
    // (y 290) are inside, as the top right and bottom left rows show.
    QTest::newRow("the left edge itself") << 100 << 100 << 5;
    QTest::newRow("the top edge itself") << 250 << 50 << 5;
    QTest::newRow("right of the picture") << 401 << 100 << 5;
    QTest::newRow("below the picture") << 150 << 291 << 5;
}

void TestHeadPose::presetForPoint() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, preset);
    // The last four arguments are the picture's left, top, width and height.
    QCOMPARE(PresetForPoint(x, y, 100, 50, 300, 240), preset);
}

// SetManualPreset sets the pose to a fixed quaternion per preset. Top presets have x -0.4 and
// bottom ones +0.4, left ones a negative z and right ones a positive z, and 5 is 0.99 with no axis
// part.
void TestHeadPose::presets_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<Quaternion>("expected");
    QTest::newRow("7") << 7 << Quaternion{0.9f, -0.4f, -0.04f, -0.28f};
    QTest::newRow("8") << 8 << Quaternion{0.9f, -0.4f, 0.0f, 0.0f};
    QTest::newRow("9") << 9 << Quaternion{0.9f, -0.4f, 0.04f, 0.28f};
    QTest::newRow("4") << 4 << Quaternion{0.9f, 0.0f, 0.0f, -0.4f};
    QTest::newRow("5") << 5 << Quaternion{0.99f, 0.0f, 0.0f, 0.0f};
    QTest::newRow("6") << 6 << Quaternion{0.9f, 0.0f, 0.0f, 0.4f};
    QTest::newRow("1: bottom corners are wider") << 1 << Quaternion{0.9f, 0.4f, -0.04f, -0.36f};
    QTest::newRow("2") << 2 << Quaternion{0.9f, 0.4f, 0.0f, 0.0f};
    QTest::newRow("3") << 3 << Quaternion{0.9f, 0.4f, 0.04f, 0.36f};
    // Any number outside 1 to 9, including 0, 10 and -1, falls back to the values of preset 3.
    QTest::newRow("0 gives 3") << 0 << Quaternion{0.9f, 0.4f, 0.04f, 0.36f};
    QTest::newRow("10 gives 3") << 10 << Quaternion{0.9f, 0.4f, 0.04f, 0.36f};
    QTest::newRow("-1 gives 3") << -1 << Quaternion{0.9f, 0.4f, 0.04f, 0.36f};
}

void TestHeadPose::presets() {
    QFETCH(int, n);
    QFETCH(Quaternion, expected);
    m_hub->SetManualPreset(n);
    QCOMPARE(m_hub->Pose(), expected);
}

// A preset changes only the pose. The last sensor sample and the captured reference come back
// unchanged.
void TestHeadPose::presetLeavesSampleAndReference() {
    m_hub->ApplySensorQuaternion({0.5f, 0.5f, 0.5f, 0.5f});
    m_hub->CaptureReference();
    const Quaternion sample = m_hub->SensorQuat();
    const Quaternion reference = m_hub->Reference();
    m_hub->SetManualPreset(7);
    QCOMPARE(m_hub->SensorQuat(), sample);
    QCOMPARE(m_hub->Reference(), reference);
}

// A map holds three comma-separated terms, one for each output x, y and z. Each term names a
// sensor component (1 x, 2 y, 3 z) and a sign. The middle term is always 3, negative for
// directions 1 to 4 and positive for 5 to 8.
void TestHeadPose::directions_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("map");
    QTest::newRow("1") << 1 << "1+,3-,2+";
    QTest::newRow("2") << 2 << "2+,3-,1-";
    QTest::newRow("3") << 3 << "2-,3-,1+";
    QTest::newRow("4") << 4 << "1-,3-,2-";
    QTest::newRow("5") << 5 << "1-,3+,2+";
    QTest::newRow("6") << 6 << "2-,3+,1-";
    QTest::newRow("7") << 7 << "2+,3+,1+";
    QTest::newRow("8") << 8 << "1+,3+,2-";
    // Any direction outside 1 to 8 gives the map of direction 8.
    QTest::newRow("0 gives 8") << 0 << "1+,3+,2-";
    QTest::newRow("9 gives 8") << 9 << "1+,3+,2-";
}

void TestHeadPose::directions() {
    QFETCH(int, k);
    QFETCH(QString, map);
    QCOMPARE(QString::fromStdString(AxisMapForDirection(k)), map);
}

// ConvertSensorQuaternion remaps the sample's x, y and z through the map, leaves w as it is, and
// multiplies by the reference on the left.
void TestHeadPose::conversion_data() {
    QTest::addColumn<Quaternion>("reference");
    QTest::addColumn<Quaternion>("sample");
    QTest::addColumn<QString>("map");
    QTest::addColumn<Quaternion>("expected");
    const Quaternion r0{0.99f, 0.0f, 0.0f, 0.0f};
    QTest::newRow("rest, direction 2")
        << r0 << Quaternion{1, 0, 0, 0} << "2+,3-,1-" << Quaternion{0.99f, 0, 0, 0};
    // The unit x sample maps to output z = -x = -1, and the reference's 0.99 scales it to -0.99.
    QTest::newRow("x, direction 2 gives -z")
        << r0 << Quaternion{0, 1, 0, 0} << "2+,3-,1-" << Quaternion{0, 0, 0, -0.99f};
    // Direction 1: output x = x, output y = -z, output z = y.
    QTest::newRow("direction 1") << Quaternion{1, 0, 0, 0} << Quaternion{0.1f, 0.2f, 0.3f, 0.4f}
                                 << "1+,3-,2+" << Quaternion{0.1f, 0.2f, -0.4f, 0.3f};
    // Trace: output x = y = 0.3, output y = -z = -0.4, output z = -x = -0.2. The identity
    // reference leaves (0.1, 0.3, -0.4, -0.2).
    QTest::newRow("direction 2") << Quaternion{1, 0, 0, 0} << Quaternion{0.1f, 0.2f, 0.3f, 0.4f}
                                 << "2+,3-,1-" << Quaternion{0.1f, 0.3f, -0.4f, -0.2f};
    QTest::newRow("direction 6") << Quaternion{1, 0, 0, 0} << Quaternion{0.1f, 0.2f, 0.3f, 0.4f}
                                 << "2-,3+,1-" << Quaternion{0.1f, -0.3f, 0.4f, -0.2f};
    // "x*" and "9?" both select z (0.4) and keep its sign, and "3+" selects z too, so every output
    // axis becomes 0.4.
    QTest::newRow("any other selector is z, any other sign keeps")
        << Quaternion{1, 0, 0, 0} << Quaternion{0.1f, 0.2f, 0.3f, 0.4f} << "x*,9?,3+"
        << Quaternion{0.1f, 0.4f, 0.4f, 0.4f};
    // Hamilton product with the reference on the left: i * j = k.
    QTest::newRow("reference on the left")
        << Quaternion{0, 1, 0, 0} << Quaternion{0, 0, 1, 0} << "1+,2+,3+" << Quaternion{0, 0, 0, 1};
    // j * i = -k, so swapping reference and sample flips the result's sign.
    QTest::newRow("order matters") << Quaternion{0, 0, 1, 0} << Quaternion{0, 1, 0, 0} << "1+,2+,3+"
                                   << Quaternion{0, 0, 0, -1};
}

void TestHeadPose::conversion() {
    QFETCH(Quaternion, reference);
    QFETCH(Quaternion, sample);
    QFETCH(QString, map);
    QFETCH(Quaternion, expected);
    const Quaternion got = ConvertSensorQuaternion(reference, sample, map.toStdString());
    QVERIFY2(Near(got, expected), Text(got).constData());
}

void TestHeadPose::setSensorDirectionSavesAndMaps() {
    // The direction is stored as text in the sensor direction slot, and the axis map is replaced
    // at once.
    m_hub->SetSensorDirection(1);
    QCOMPARE(m_hub->AxisMap(), std::string("1+,3-,2+"));
    QCOMPARE(g_settings.Text(kSlotSensorDirection), std::string("1"));
    m_hub->ApplySensorQuaternion({0, 1, 0, 0});
    // Through "1+,3-,2+" the unit x sample stays on x, and the hub's starting reference scales it
    // to 0.99.
    QVERIFY(Near(m_hub->Pose(), {0, 0.99f, 0, 0}));
    // SensorQuat keeps the raw sample, not the mapped one.
    QCOMPARE(m_hub->SensorQuat(), (Quaternion{0, 1, 0, 0}));
}

// CaptureReference keeps the sample's w, negates its z and drops x and y, with no normalising. For
// q = (0.8, 0, 0, 0.6) this gives (0.8, 0, 0, -0.6), and R * q = (0.64 + 0.36, 0, 0, 0) =
// identity.
void TestHeadPose::zeroingRemovesHeading() {
    // The identity map makes the pose equal the reference times the raw sample.
    m_hub->SetAxisMap("1+,2+,3+");
    const Quaternion q{0.8f, 0.0f, 0.0f, 0.6f};
    m_hub->ApplySensorQuaternion(q);
    m_hub->CaptureReference();
    QCOMPARE(m_hub->Reference(), (Quaternion{0.8f, 0.0f, 0.0f, -0.6f}));
    m_hub->ApplySensorQuaternion(q);
    const Quaternion got = m_hub->Pose();
    QVERIFY2(Near(got, {1, 0, 0, 0}, 1e-6f), Text(got).constData());

    // A tilted sample keeps its tilt: R * q = (w^2 + z^2, w x + z y, w y - z x, 0).
    const Quaternion tilted{0.7f, 0.1f, 0.2f, 0.3f};
    m_hub->ApplySensorQuaternion(tilted);
    m_hub->CaptureReference();
    m_hub->ApplySensorQuaternion(tilted);
    const Quaternion t = m_hub->Pose();
    // With w 0.7 and z 0.3, w^2 + z^2 = 0.58, which shows the result is not renormalised to unit
    // length.
    QVERIFY2(Near(t, {0.49f + 0.09f, 0.07f + 0.06f, 0.14f - 0.03f, 0.0f}), Text(t).constData());
}

// ZeroingTick lowers the countdown by one. The tick from 5 to 4 captures a reference unless
// onlyWithData is set and no sample has arrived yet.
void TestHeadPose::zeroingTick_data() {
    QTest::addColumn<bool>("withSample");
    QTest::addColumn<bool>("onlyWithData");
    QTest::addColumn<bool>("captures");
    QTest::newRow("live, no data yet") << false << true << false;
    QTest::newRow("live, data") << true << true << true;
    QTest::newRow("recording, no data") << false << false << true;
    QTest::newRow("recording, data") << true << false << true;
}

void TestHeadPose::zeroingTick() {
    QFETCH(bool, withSample);
    QFETCH(bool, onlyWithData);
    QFETCH(bool, captures);
    if (withSample)
        m_hub->ApplySensorQuaternion({0.8f, 0.0f, 0.0f, 0.6f});
    // A countdown of 5 makes the next tick the capturing one.
    m_hub->SetZeroCountdown(5);
    m_hub->ZeroingTick(onlyWithData);
    QCOMPARE(m_hub->ZeroCountdown(), 4);
    // Captures come from the raw sample: under the direction 2 map the mapped sample has z 0, yet
    // the reference still gets -0.6. With no sample yet, the capture starts from the hub's initial
    // sample, which yields w 0.01 and z 0.
    const Quaternion expected = !captures    ? kInitialHeadReference
                                : withSample ? Quaternion{0.8f, 0, 0, -0.6f}
                                             : Quaternion{0.01f, 0, 0, -0.0f};
    QCOMPARE(m_hub->Reference(), expected);

    // The countdown ends at zero and stays there.
    for (int i = 0; i < 10; ++i)
        m_hub->ZeroingTick(onlyWithData);
    QCOMPARE(m_hub->ZeroCountdown(), 0);
}

// ResetHead either toggles posture (manual) or starts zeroing (sensor modes). Zeroing sets the
// countdown to 5 and captures the reference at once, leaving posture as it was.
void TestHeadPose::resetHead_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("posture");
    QTest::addColumn<QString>("postureAfter");
    QTest::addColumn<int>("countdownAfter");
    // In manual mode posture "1" becomes "2", "2" becomes "1" and any other text becomes "1". The
    // mode text "2x0" is handled as manual, not as mode 2.
    QTest::newRow("manual, supine") << "0"
                                    << "1"
                                    << "2" << 0;
    QTest::newRow("manual, seated") << "2x0"
                                    << "2"
                                    << "1" << 0;
    QTest::newRow("manual, other text") << "0"
                                        << "x"
                                        << "1" << 0;
    QTest::newRow("gyro zeroes") << "1"
                                 << "1"
                                 << "1" << 5;
    QTest::newRow("phone zeroes") << "3"
                                  << "2"
                                  << "2" << 5;
}

void TestHeadPose::resetHead() {
    QFETCH(QString, mode);
    QFETCH(QString, posture);
    QFETCH(QString, postureAfter);
    QFETCH(int, countdownAfter);
    g_settings.SetText(kSlotSensorMode, mode.toStdString());
    g_settings.SetText(kSlotPosture, posture.toStdString());
    m_hub->ApplySensorQuaternion({0.8f, 0.0f, 0.0f, 0.6f});
    m_hub->ResetHead();
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotPosture)), postureAfter);
    QCOMPARE(m_hub->ZeroCountdown(), countdownAfter);
    const Quaternion zeroed{0.8f, 0, 0, -0.6f};
    QCOMPARE(m_hub->Reference(), countdownAfter ? zeroed : kInitialHeadReference);
}

// A video thread reads the pose while a reader writes it: every pose read is one of the samples
// poses, never the components of two mixed.
void TestHeadPose::poseIsReadWhole() {
    // An identity map and reference make each pose equal to the sample exactly, so == can
    // recognise a or b.
    m_hub->SetAxisMap("1+,2+,3+");
    m_hub->SetReference({1, 0, 0, 0});
    // a and b differ in the sign of every component, so a read that tore between them would match
    // neither.
    const Quaternion a{1, 1, 1, 1};
    const Quaternion b{-1, -1, -1, -1};
    // The PoseSource callable is what the reading side calls from its own thread.
    const PoseSource pose = m_hub->PoseReader();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 200000; ++i)
            m_hub->ApplySensorQuaternion(i % 2 ? a : b);
        done = true;
    });
    int mixed = 0;
    while (!done) {
        const Quaternion q = pose();
        // kInitialHeadPose is allowed because reads may come before the writer's first sample.
        if (!(q == a || q == b || q == kInitialHeadPose))
            ++mixed;
    }
    reader.join();
    QCOMPARE(mixed, 0);
    // SamplesApplied counts every ApplySensorQuaternion call, here 200000.
    QCOMPARE(m_hub->SamplesApplied(), std::uint64_t{200000});
}

// Mpu6050Value reads a big-endian signed 16-bit number and divides by 16384. 0xC000 is -16384,
// giving -1, 0x7FFF is 32767 / 16384, and 0xFFFF is -1 / 16384.
void TestHeadPose::mpu6050Values_data() {
    QTest::addColumn<int>("raw");
    QTest::addColumn<float>("value");
    QTest::newRow("0x4000") << 0x4000 << 1.0f;
    QTest::newRow("0xC000") << 0xC000 << -1.0f;
    QTest::newRow("0x7FFF") << 0x7FFF << 1.99993896484375f;
    QTest::newRow("0x8000") << 0x8000 << -2.0f;
    QTest::newRow("0x0000") << 0x0000 << 0.0f;
    QTest::newRow("0xFFFF") << 0xFFFF << -6.103515625e-05f;
}

void TestHeadPose::mpu6050Values() {
    QFETCH(int, raw);
    QFETCH(float, value);
    // The high byte goes first, then the low byte.
    QCOMPARE(Mpu6050Value(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)),
             value);
}

// Components of 2 or more wrap down by 4, so w 2.5 becomes -1.5 and 2.0 becomes -2.0. A NaN or
// infinite w rejects the whole frame.
void TestHeadPose::m5StickFrame_data() {
    QTest::addColumn<float>("w");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<float>("used");
    QTest::newRow("plain") << 0.5f << true << 0.5f;
    QTest::newRow("2.5 is -1.5") << 2.5f << true << -1.5f;
    QTest::newRow("2.0 is -2.0") << 2.0f << true << -2.0f;
    QTest::newRow("1.99 stays") << 1.99f << true << 1.99f;
    QTest::newRow("NaN is refused") << std::numeric_limits<float>::quiet_NaN() << false << 0.0f;
    QTest::newRow("infinity is refused")
        << -std::numeric_limits<float>::infinity() << false << 0.0f;
}

void TestHeadPose::m5StickFrame() {
    QFETCH(float, w);
    QFETCH(bool, valid);
    QFETCH(float, used);
    // y = 3.0 is given too, and it wraps to -1.0 the same way w does.
    auto f = M5Frame(w, 0.25f, 3.0f, -0.75f);
    const auto q = ParseM5StickFrame(f);
    QCOMPARE(q.has_value(), valid);
    if (valid)
        QCOMPARE(*q, (Quaternion{used, 0.25f, -1.0f, -0.75f}));
    // A second header byte other than 0x00 rejects the frame.
    f[1] = 0x01;
    QVERIFY(!ParseM5StickFrame(f));
}

// M5StickResyncSkip returns the index where a 0x01, 0x00 pair starts within the 48-byte frame, or
// 1 when no such pair fits.
void TestHeadPose::m5StickResync_data() {
    QTest::addColumn<int>("pairAt");
    QTest::addColumn<int>("skip");
    QTest::newRow("pair at 1") << 1 << 1;
    QTest::newRow("pair at 20") << 20 << 20;
    QTest::newRow("pair at 46") << 46 << 46;
    // At 47 only the 0x01 fits in the frame, so there is no pair and the skip is 1.
    QTest::newRow("pair at 47 is beyond the frame") << 47 << 1;
    QTest::newRow("no pair") << -1 << 1;
}

void TestHeadPose::m5StickResync() {
    QFETCH(int, pairAt);
    QFETCH(int, skip);
    std::array<std::uint8_t, kM5StickFrameSize> f;
    f.fill(0x01);  // 0x01 alone is no pair
    if (pairAt >= 0) {
        f[pairAt] = 0x01;
        if (pairAt + 1 < static_cast<int>(f.size()))
            f[pairAt + 1] = 0x00;
    }
    QCOMPARE(static_cast<int>(M5StickResyncSkip(f)), skip);
}

// The frame must start with '$' and 0x02. Bytes 2 to 9 hold w, x, y, z as big-endian values, and
// bytes 10 to 13 don't reach the quaternion.
void TestHeadPose::mpu6050Frame() {
    const std::array<std::uint8_t, kMpu6050FrameSize> f = {'$',  0x02, 0x40, 0x00, 0xC0, 0x00, 0x7F,
                                                           0xFF, 0x80, 0x00, 1,    2,    3,    4};
    const auto q = ParseMpu6050Frame(f);
    QVERIFY(q);
    QCOMPARE(*q, (Quaternion{1.0f, -1.0f, 1.99993896484375f, -2.0f}));
    auto bad = f;
    bad[0] = '#';
    QVERIFY(!ParseMpu6050Frame(bad));
    bad = f;
    bad[1] = 0x03;
    QVERIFY(!ParseMpu6050Frame(bad));
}

// The status texts are two-digit uppercase hex bytes joined by commas. Since byte i holds i,
// M5Stick shows bytes 0, 1 and 38 to 47, and MPU6050 shows the first twelve.
void TestHeadPose::statusTexts() {
    std::array<std::uint8_t, kM5StickFrameSize> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<std::uint8_t>(i);
    QCOMPARE(M5StickStatus(m), std::string("00,01,26,27,28,29,2A,2B,2C,2D,2E,2F"));
    std::array<std::uint8_t, kMpu6050FrameSize> p{};
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(0xF0 + i);
    QCOMPARE(Mpu6050Status(p), std::string("F0,F1,F2,F3,F4,F5,F6,F7,F8,F9,FA,FB"));
    // PhoneStatus shows eight bytes and fills the ones past a short datagram with 00.
    const std::uint8_t shortDatagram[] = {'Q', ':', 0xAB};
    QCOMPARE(PhoneStatus(shortDatagram), std::string("51,3A,AB,00,00,00,00,00"));
}

// A datagram reads "Q:" and then four three-character fields w, x, y, z, each giving (n - 128) /
// 128. 255 gives 0.9921875, 000 gives -1, and 256 gives 1.0 with no clamping.
void TestHeadPose::phoneDatagrams_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<Quaternion>("expected");
    QTest::newRow("all 128") << QByteArray("Q:128128128128") << true << Quaternion{0, 0, 0, 0};
    QTest::newRow("w 255") << QByteArray("Q:255128128128") << true
                           << Quaternion{0.9921875f, 0, 0, 0};
    QTest::newRow("w 000") << QByteArray("Q:000128128128") << true << Quaternion{-1, 0, 0, 0};
    QTest::newRow("256 is not clamped")
        << QByteArray("Q:128256128000") << true << Quaternion{0, 1.0f, 0, -1.0f};
    QTest::newRow("line end") << QByteArray("Q:192064128128\n") << true
                              << Quaternion{0.5f, -0.5f, 0, 0};
    // The fields are "  1", "+10", "-10" and "128", read as 1, 10, -10 and 128, which give
    // -127/128, -118/128, -138/128 and 0.
    QTest::newRow("blanks and signs") << QByteArray("Q:  1+10-10128") << true
                                      << Quaternion{-0.9921875f, -0.921875f, -1.078125f, 0};
    // The prefix is case sensitive. The embedded NUL below leaves only "Q" before it, so that
    // datagram is refused too.
    QTest::newRow("other start") << QByteArray("q:128128128128") << false << Quaternion{};
    QTest::newRow("empty") << QByteArray() << false << Quaternion{};
    QTest::newRow("NUL ends the text")
        << QByteArray("Q\0:128128128128", 15) << false << Quaternion{};
}

void TestHeadPose::phoneDatagrams() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, decoded);
    QFETCH(Quaternion, expected);
    PhoneDatagramDecoder decoder;
    const auto bytes = Bytes(datagram);
    const auto q = decoder.Decode(bytes);
    QCOMPARE(q.has_value(), decoded);
    if (decoded)
        QCOMPARE(*q, expected);
}

// The decoder keeps the last number per field across calls, so each decoder object carries state
// between datagrams.
void TestHeadPose::phoneFieldKeepsPreviousNumber() {
    PhoneDatagramDecoder decoder;
    QCOMPARE(*decoder.Decode(Bytes("Q:192064000255")), (Quaternion{0.5f, -0.5f, -1, 0.9921875f}));
    // Unreadable fields, and fields past the end, keep the number of the datagram before.
    QCOMPARE(*decoder.Decode(Bytes("Q:abc128")), (Quaternion{0.5f, 0, -1, 0.9921875f}));
    QCOMPARE(*decoder.Decode(Bytes("Q:")), (Quaternion{0.5f, 0, -1, 0.9921875f}));
    // "---" and "+++" are unreadable, so x keeps 128 (0) and y keeps 000 (-1). w and z read 128.
    QCOMPARE(*decoder.Decode(Bytes("Q:128---+++128")), (Quaternion{0, 0, -1, 0}));
}

void TestHeadPose::phoneSetupText_data() {
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("text");
    QTest::newRow("127 anywhere is left out")
        << QStringList{"127.0.0.1", "192.168.0.10", "10.0.127.5"}
        << "Set your phone as follows.\n\nIP adress : 192.168.0.10\n\nPort number : 1108";
    QTest::newRow("two") << QStringList{"192.168.1.20", "10.1.2.3"}
                         << "Set your phone as follows.\n\nIP adress : 192.168.1.20\n"
                            "IP adress : 10.1.2.3\n\nPort number : 1108";
    QTest::newRow("none") << QStringList{"127.0.0.1"}
                          << "Set your phone as follows.\n\n\nPort number : 1108";
}

void TestHeadPose::phoneSetupText() {
    QFETCH(QStringList, addresses);
    QFETCH(QString, text);
    std::vector<std::string> list;
    for (const QString& a : addresses)
        list.push_back(a.toStdString());
    QCOMPARE(QString::fromStdString(PhoneSetupText(list)), text);
}

// A datagram is judged by its length alone: a phone on the workstation's own network, on a
// routed Wi-Fi network or anywhere else moves the figure alike.
void TestHeadPose::phoneDatagramTaken_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("taken");
    const char* senders[] = {
        "127.0.0.1",     // this machine
        "192.168.1.77",  // a Wi-Fi network behind a router
        "10.20.99.1",
        "198.51.100.20",  // documentation networks: never the workstation's own
        "203.0.113.5",
        "0.0.0.0",          // no address
        "255.255.255.255",  // broadcast
    };
    // For every sender, lengths 0, 1, 14 and 15 are taken, while 16 and the error value -1 are
    // refused.
    for (const char* sender : senders) {
        for (const int length : {0, 1, 14, 15})
            QTest::addRow("%s, %d bytes", sender, length) << sender << length << true;
        QTest::addRow("%s, 16 bytes", sender) << sender << 16 << false;
        QTest::addRow("%s, receive error", sender) << sender << -1 << false;
    }
}

void TestHeadPose::phoneDatagramTaken() {
    QFETCH(QString, sender);
    QFETCH(int, length);
    QFETCH(bool, taken);
    // toIPv4Address gives the address as a 32-bit number in host order.
    QCOMPARE(PhoneDatagramTaken(QHostAddress(sender).toIPv4Address(), length), taken);
}

// ComDevicePath numbers devices as follows: 1 to 100 are ttyUSB0 to 99, 101 to 200 are ttyACM0 to
// 99, and 201 to 256 are ttyS0 to 55. 0 and 257 give an empty path. For example, 150 gives
// ttyACM49.
void TestHeadPose::comMapping_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("path");
    QTest::newRow("1") << 1 << "/dev/ttyUSB0";
    QTest::newRow("100") << 100 << "/dev/ttyUSB99";
    QTest::newRow("101") << 101 << "/dev/ttyACM0";
    QTest::newRow("200") << 200 << "/dev/ttyACM99";
    QTest::newRow("201") << 201 << "/dev/ttyS0";
    QTest::newRow("256") << 256 << "/dev/ttyS55";
    QTest::newRow("0") << 0 << "";
    QTest::newRow("257") << 257 << "";
}

void TestHeadPose::comMapping() {
    QFETCH(int, n);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(ComDevicePath(n)), path);
    // ComNumberForDevice inverts the mapping for every non-empty path.
    if (!path.isEmpty())
        QCOMPARE(ComNumberForDevice(path.toStdString()), n);
}

// ComPortTables keeps at most nine ports. ports lists them from highest to lowest, padded with
// zeros, while names lists the same ports lowest first, with empty strings up to ten entries.
void TestHeadPose::comTables_data() {
    QTest::addColumn<QList<int>>("found");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("COM3 and COM12") << QList<int>{3, 12} << QList<int>{12, 3, 0, 0, 0, 0, 0, 0, 0}
                                    << QStringList{"COM3( d3)", "COM12( d12)"};
    QTest::newRow("none") << QList<int>{} << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0} << QStringList{};
    // Eleven ports lose 1 and 2, the two lowest, from both tables.
    QTest::newRow("eleven keep the nine highest")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << QList<int>{11, 10, 9, 8, 7, 6, 5, 4, 3}
        << QStringList{"COM3( d3)", "COM4( d4)", "COM5( d5)",   "COM6( d6)",  "COM7( d7)",
                       "COM8( d8)", "COM9( d9)", "COM10( d10)", "COM11( d11)"};
}

void TestHeadPose::comTables() {
    QFETCH(QList<int>, found);
    QFETCH(QList<int>, ports);
    QFETCH(QStringList, names);
    std::vector<DiscoveredPort> list;
    for (const int n : found)
        list.push_back({n, "COM" + std::to_string(n) + "( d" + std::to_string(n) + ")"});
    const ComPortList tables = ComPortTables(list);
    QCOMPARE(QList<int>(tables.ports.begin(), tables.ports.end()), ports);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(QString::fromStdString(tables.names[i]), i < names.size() ? names[i] : QString());
}

// For serial modes "1" (M5Stick) and "2" (MPU6050), a stored port that is present stays. Otherwise
// the first entry of the ports table, the highest number, is chosen, and "0" when none is present.
// Manual and phone modes leave the slot alone.
void TestHeadPose::startupPortChoice_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<int>>("found");
    QTest::addColumn<QString>("portAfter");
    QTest::newRow("M5Stick, 5 missing") << "1"
                                        << "5" << QList<int>{3, 7} << "7";
    QTest::newRow("MPU6050, 3 present") << "2"
                                        << "3" << QList<int>{3, 7} << "3";
    QTest::newRow("no port at all") << "1"
                                    << "255" << QList<int>{} << "0";
    QTest::newRow("manual is left alone") << "0"
                                          << "5" << QList<int>{3, 7} << "5";
    QTest::newRow("phone is left alone") << "3"
                                         << "5" << QList<int>{3, 7} << "5";
}

void TestHeadPose::startupPortChoice() {
    QFETCH(QString, mode);
    QFETCH(QString, port);
    QFETCH(QList<int>, found);
    QFETCH(QString, portAfter);
    std::vector<DiscoveredPort> list;
    for (const int n : found)
        list.push_back({n, "COM" + std::to_string(n) + "( x)"});
    m_hub->SetComPorts(ComPortTables(list));
    g_settings.SetText(kSlotSensorMode, mode.toStdString());
    g_settings.SetText(kSlotComPort, port.toStdString());
    m_hub->ChooseStartupComPort();
    QCOMPARE(QString::fromStdString(g_settings.Text(kSlotComPort)), portAfter);
}

// ListComPorts reads the running machine, so only the shape is checked: ports from highest to
// lowest, and each non-empty name in the form "COMn( ttyTYPEn description)" for the USB, ACM and S
// devices.
void TestHeadPose::enumerationListsOnlyMappedDevices() {
    const ComPortList present = ListComPorts();
    QVERIFY(std::is_sorted(present.ports.begin(), present.ports.end(), std::greater<>()));
    for (const std::string& name : present.names) {
        if (name.empty())
            continue;
        const QString label = QString::fromStdString(name);
        QVERIFY2(
            QRegularExpression("^COM\\d+\\( tty(USB|ACM|S)\\d+ .+\\)$").match(label).hasMatch(),
            name.c_str());
    }
    QCOMPARE(ComPortLabel(1, "ttyUSB0", "CP2104 USB to UART Bridge Controller"),
             std::string("COM1( ttyUSB0 CP2104 USB to UART Bridge Controller)"));
    // An empty description shows as "?".
    QCOMPARE(ComPortLabel(201, "ttyS0", ""), std::string("COM201( ttyS0 ?)"));
}

// Builds a main without a GUI. The moc include supplies the meta-object for a QObject class
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestHeadPose)
#include "tst_headpose.moc"
