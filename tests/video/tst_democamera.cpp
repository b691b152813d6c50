// SPDX-License-Identifier: GPL-3.0-or-later
// The demo camera: its nystagmus, its pictures, its pacing, and how "Camera Number:" selects it
// without any other test of that setting taking it for another camera.
#include <QtTest>

#include <opencv2/core.hpp>

#include <chrono>
#include <memory>

#include "settings/demosources.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/democamera.h"
#include "video/pipeline.h"
#include "videotestsupport.h"

Q_DECLARE_METATYPE(cv::Size)

namespace {
bool Grey(const cv::Mat& frame) {
    std::vector<cv::Mat> channels;
    cv::split(frame, channels);
    return cv::norm(channels[0], channels[1], cv::NORM_INF) == 0 &&
           cv::norm(channels[1], channels[2], cv::NORM_INF) == 0;
}
}  // namespace

class TestDemoCamera : public QObject {
    Q_OBJECT

private slots:
    void init();

    void eyePosition_data();
    void eyePosition();
    void phaseSpeeds();
    void picturesShowThePupilWhereItIs_data();
    void picturesShowThePupilWhereItIs();
    void framesArePacedAndDeterministic();
    void trialTruth_data();
    void trialTruth();
    void degreesAsAHumanEye();
    void opensFromTheSettings();
    void cameraNumberChecks_data();
    void cameraNumberChecks();
    void offerIsDue_data();
    void offerIsDue();
};

void TestDemoCamera::init() {
    g_settings.ResetToDefaults();
    UpdateCaptureSize();
    g_cameraCount = 0;
}

// A jerk nystagmus: 0.8 s of slow drift to the left at 10 degrees a second, then 50 ms back.
void TestDemoCamera::eyePosition_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("degrees");
    QTest::newRow("slow phase starts right") << 0.0 << 4.0;
    QTest::newRow("slow phase midway") << 0.4 << 0.0;
    QTest::newRow("slow phase ends left") << 0.7999 << -3.999;
    QTest::newRow("quick phase midway") << 0.825 << 0.0;
    QTest::newRow("next beat") << 0.85 << 4.0;
    QTest::newRow("tenth beat, a quarter in") << 9 * 0.85 + 0.2 << 2.0;
}

void TestDemoCamera::eyePosition() {
    QFETCH(double, seconds);
    QFETCH(double, degrees);
    QVERIFY2(std::abs(DemoEyePositionDegrees(seconds) - degrees) < 1e-3,
             qPrintable(QString::number(DemoEyePositionDegrees(seconds))));
}

void TestDemoCamera::phaseSpeeds() {
    // Degrees a second: the slow phase to the left, the quick phase to the right.
    QCOMPARE((DemoEyePositionDegrees(0.3) - DemoEyePositionDegrees(0.2)) / 0.1, -10.0);
    QCOMPARE((DemoEyePositionDegrees(0.83) - DemoEyePositionDegrees(0.82)) / 0.01, 160.0);
}

void TestDemoCamera::picturesShowThePupilWhereItIs_data() {
    QTest::addColumn<cv::Size>("size");
    QTest::newRow("640 x 480") << cv::Size(640, 480);
    QTest::newRow("1280 x 720") << cv::Size(1280, 720);
    QTest::newRow("320 x 240") << cv::Size(320, 240);
}

void TestDemoCamera::picturesShowThePupilWhereItIs() {
    QFETCH(cv::Size, size);
    DemoEyePainter painter(size);
    cv::Mat frame;
    double rightmost = -1;
    double leftmost = 1e9;
    for (const double t : {0.0, 0.2, 0.4, 0.6, 0.79, 0.81, 0.825, 0.85}) {
        painter.Paint(frame, t);
        QCOMPARE(frame.size(), size);
        QCOMPARE(frame.type(), CV_8UC3);
        QVERIFY(Grey(frame));  // an infrared camera has no colours
        const cv::Point2d seen = DemoPupilSeen(frame);
        const cv::Point2d expected = painter.PupilCentre(t);
        QVERIFY2(cv::norm(seen - expected) < 1.0,
                 qPrintable(QString("t %1: seen %2,%3 expected %4,%5")
                                .arg(t)
                                .arg(seen.x)
                                .arg(seen.y)
                                .arg(expected.x)
                                .arg(expected.y)));
        rightmost = std::max(rightmost, seen.x);
        leftmost = std::min(leftmost, seen.x);
    }
    // Eight degrees from end to end: some 23 pixels at 640 x 480, in proportion elsewhere.
    const double s = std::min(size.width / 640.0, size.height / 480.0);
    QVERIFY2(rightmost - leftmost > 21 * s, qPrintable(QString::number(rightmost - leftmost)));
    QVERIFY(rightmost - leftmost < 25 * s);
    // The slow phase drifts to the left.
    painter.Paint(frame, 0.1);
    const double early = DemoPupilSeen(frame).x;
    painter.Paint(frame, 0.5);
    QVERIFY(DemoPupilSeen(frame).x < early - 8 * s);
}

// Frame n shows the eye at n / fps seconds, whenever it is read, and tells that time as its
// stamp; the reads follow the clock.
void TestDemoCamera::framesArePacedAndDeterministic() {
    const cv::Size size(320, 240);
    constexpr double kFps = 50;
    // Made before the camera opens: the camera's clock starts at Open, so a slow construction
    // here (a sanitizer build) would count towards the frames' pacing.
    DemoEyePainter painter(size);
    DemoCamera camera;
    QVERIFY(!camera.IsOpened());
    QVERIFY(camera.Open(size, kFps));
    QCOMPARE(camera.Get(VideoProperty::Fps), kFps);
    QCOMPARE(camera.Get(VideoProperty::FrameCount), -1.0);
    cv::Mat frame;
    cv::Mat expected;
    const auto start = std::chrono::steady_clock::now();
    constexpr int kReads = 26;
    int last = -1;
    for (int i = 0; i < kReads; ++i) {
        QVERIFY(camera.Read(frame));
        // A reader held up skips frames, never repeats one.
        const auto n = static_cast<int>(camera.Get(VideoProperty::PosFrames)) - 1;
        QVERIFY(n >= i && n > last);
        last = n;
        QCOMPARE(camera.Get(VideoProperty::PosMsec), 1000.0 * n / kFps);
        painter.Paint(expected, n / kFps);
        QCOMPARE(cv::norm(frame, expected, cv::NORM_INF), 0.0);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 26 frames at 50 a second: the last is due half a second after the first.
    QVERIFY(elapsed >= std::chrono::milliseconds(495));
    QVERIFY(camera.Get(VideoProperty::PosFrames) >= kReads);
    camera.Release();
    QVERIFY(!camera.IsOpened());
    QVERIFY(!camera.Read(frame));
    QVERIFY(!camera.OpenDevice("/dev/video0"));
    QVERIFY(!camera.Open(cv::Size(0, 240), kFps));
}

// The tracker's trial: what the eye does in each part, and what the truth says of the picture.
void TestDemoCamera::trialTruth_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("spvX");  // degrees a second, 0 in a quick phase
    QTest::addColumn<double>("spvY");
    QTest::addColumn<bool>("blink");
    QTest::addColumn<double>("minShown");  // share of the pupil between the lids
    QTest::addColumn<double>("maxShown");
    QTest::addColumn<double>("maxRoundness");  // the outline's minor over major axis
    QTest::newRow("horizontal, slow phase left")
        << 0.3 << -10.0 << 0.0 << false << 0.99 << 1.0 << 1.0;
    QTest::newRow("first blink, lids shut") << 1.64 << -10.0 << 0.0 << true << 0.0 << 0.0 << 1.0;
    QTest::newRow("vertical, slow phase down")
        << 12.5 << 0.0 << -6.0 << false << 0.99 << 1.0 << 1.0;
    QTest::newRow("vertical, quick phase up") << 13.15 << 0.0 << 0.0 << false << 0.99 << 1.0 << 1.0;
    QTest::newRow("down and right, slow phase right")
        << 20.3 << 5.0 << 0.0 << false << 0.99 << 1.0 << 0.93;
    QTest::newRow("lid over half the pupil") << 35.0 << -10.0 << 0.0 << false << 0.4 << 0.7 << 1.0;
}

void TestDemoCamera::trialTruth() {
    QFETCH(double, seconds);
    QFETCH(double, spvX);
    QFETCH(double, spvY);
    QFETCH(bool, blink);
    QFETCH(double, minShown);
    QFETCH(double, maxShown);
    QFETCH(double, maxRoundness);
    const DemoEyePose pose = DemoEyePoseAt(DemoScenario::TrackerTrial, seconds);
    QVERIFY(std::abs(pose.slowPhaseDegreesPerSecond.x - spvX) < 1e-9);
    QVERIFY(std::abs(pose.slowPhaseDegreesPerSecond.y - spvY) < 1e-9);
    // The slow phase's speed is the position's own slope.
    if (spvX != 0 || spvY != 0) {
        const DemoEyePose later = DemoEyePoseAt(DemoScenario::TrackerTrial, seconds + 0.01);
        QVERIFY(std::abs((later.horizontalDegrees - pose.horizontalDegrees) / 0.01 - spvX) < 1e-6);
        QVERIFY(std::abs((later.verticalDegrees - pose.verticalDegrees) / 0.01 - spvY) < 1e-6);
    }
    const DemoEyePainter painter(cv::Size(640, 480), DemoScenario::TrackerTrial);
    const DemoPupilTruth truth = painter.Truth(seconds).at(0);
    QCOMPARE(truth.blink, blink);
    QVERIFY2(truth.visibleFraction >= minShown && truth.visibleFraction <= maxShown,
             qPrintable(QString::number(truth.visibleFraction)));
    const double roundness = std::min(truth.ellipse.size.width, truth.ellipse.size.height) /
                             std::max(truth.ellipse.size.width, truth.ellipse.size.height);
    QVERIFY2(roundness <= maxRoundness + 1e-9, qPrintable(QString::number(roundness)));
    // Two eyes: one in each half, at the same height.
    const DemoEyePainter two(cv::Size(1280, 480), DemoScenario::TrackerTrial, 2);
    const auto both = two.Truth(seconds);
    QCOMPARE(both.size(), std::size_t{2});
    QVERIFY(both[0].centre.x < 640 && both[1].centre.x > 640);
    QCOMPARE(both[0].centre.y, both[1].centre.y);
}

// A degree of eye rotation moves the pupil as much as in a human eye of the iris drawn: the eye
// turns about a centre 12 mm behind the pupil and its iris is 11.7 mm across.
void TestDemoCamera::degreesAsAHumanEye() {
    const DemoEyePainter painter(cv::Size(640, 480));
    const double irisPixels = 160;  // across, at 640 x 480
    const double expected =
        irisPixels / kDemoIrisDiameterMm * kDemoRotationRadiusMm * 3.14159265 / 180;
    QVERIFY(std::abs(painter.PixelsPerDegree() - expected) < 1e-3 * expected);
    // One degree of the slow phase near straight ahead (t 0.3 to 0.4 s).
    const double moved = painter.PupilCentre(0.3).x - painter.PupilCentre(0.4).x;
    QVERIFY2(std::abs(moved - expected) < 0.01 * expected, qPrintable(QString::number(moved)));
}

// Camera number 7 opens the demo camera at the capture size and rate of the settings, in the
// live view and recording's source as in a plain open; another number replaces it again.
void TestDemoCamera::opensFromTheSettings() {
    g_settings.SetText(kSlotCaptureSize, "320,240");
    g_settings.SetText(kSlotCaptureFps, "25");
    UpdateCaptureSize();
    g_settings.SetInt(kSlotCameraNumber, kDemoCameraNumber);
    std::unique_ptr<VideoReader> cap;
    OpenCaptureSource(cap);
    QVERIFY(dynamic_cast<DemoCamera*>(cap.get()));
    QVERIFY(cap->IsOpened());
    QCOMPARE(cap->Get(VideoProperty::Fps), 25.0);
    cv::Mat frame;
    QVERIFY(cap->Read(frame));
    QCOMPARE(frame.size(), cv::Size(320, 240));

    std::atomic<bool> wanted{true};
    CameraSource source(&wanted);
    QVERIFY(source.Open());
    source.Read(frame);
    QCOMPARE(frame.size(), cv::Size(320, 240));
    source.Release();

    // Device index 17 exists nowhere: the module's reader takes over and opens nothing.
    g_settings.SetText(kSlotCameraNumber, "17");
    OpenSelectedSource(cap);
    QVERIFY(cap);
    QVERIFY(!dynamic_cast<DemoCamera*>(cap.get()));
    QVERIFY(!cap->IsOpened());
}

// The setting is read by a "9" anywhere (the network camera) and by its first number (a local
// camera's index, the menu's check mark): the demo camera's 7 is taken for no other camera.
void TestDemoCamera::cameraNumberChecks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<int>("firstNumber");
    QTest::newRow("the demo camera") << "7" << false << true << 7;
    QTest::newRow("leading blank") << " 7" << false << true << 7;
    QTest::newRow("leading zero") << "07" << false << true << 7;
    QTest::newRow("17 is a device index") << "17" << false << false << 17;
    QTest::newRow("70 is a device index") << "70" << false << false << 70;
    QTest::newRow("a 9 after it") << "79" << true << false << 79;
    QTest::newRow("a 9 before it") << "97" << true << false << 97;
    QTest::newRow("a 9 in a second number") << "7,9" << true << false << 7;
    QTest::newRow("camera 1") << "0" << false << false << 0;
    QTest::newRow("camera 5") << "4" << false << false << 4;
    QTest::newRow("network camera") << "9" << true << false << 9;
    QTest::newRow("empty") << "" << false << false << -1;
}

void TestDemoCamera::cameraNumberChecks() {
    QFETCH(QString, text);
    QFETCH(bool, network);
    QFETCH(bool, demo);
    QFETCH(int, firstNumber);
    g_settings.SetText(kSlotCameraNumber, text.toStdString());
    QCOMPARE(NetworkCameraSelected(), network);
    QCOMPARE(DemoCameraSelected(), demo);
    QCOMPARE(g_settings.FirstNumber(kSlotCameraNumber), firstNumber);
    // Only the five local items stop a live view at once.
    QCOMPARE(CameraCommandStopsCapture(cmd::kDemoCamera), false);
    QCOMPARE(CameraValueForCommand(cmd::kDemoCamera), kDemoCameraNumber);
}

void TestDemoCamera::offerIsDue_data() {
    QTest::addColumn<int>("cameras");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("due");
    QTest::newRow("no camera, camera 1 chosen") << 0 << "0" << true;
    QTest::newRow("no camera, camera 3 chosen") << 0 << "2" << true;
    QTest::newRow("a camera") << 1 << "0" << false;
    QTest::newRow("network camera chosen") << 0 << "9" << false;
    QTest::newRow("demo camera chosen") << 0 << "7" << false;
}

void TestDemoCamera::offerIsDue() {
    QFETCH(int, cameras);
    QFETCH(QString, number);
    QFETCH(bool, due);
    g_cameraCount = cameras;
    g_settings.SetText(kSlotCameraNumber, number.toStdString());
    QCOMPARE(DemoCameraOfferDue(), due);
}

QTEST_GUILESS_MAIN(TestDemoCamera)
#include "tst_democamera.moc"
