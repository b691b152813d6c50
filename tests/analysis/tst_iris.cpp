// SPDX-License-Identifier: GPL-3.0-or-later
// The iris measured in the picture gives the degrees: on the demo eye, whose iris and scale are
// known, at several sizes and pupils, on eyes drawn quite differently (other contrast, a lid over
// the top, a reflection on the iris's rim, lashes), and end to end from painted frames to the slow
// phase's velocity in degrees a second.
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysisresult.h"
#include "analysis/degrees.h"
#include "analysis/pupiltracker.h"
#include "video/democamera.h"

Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(DemoScenario)

namespace {
constexpr double kPi = 3.14159265358979323846;

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The demo iris's diameter in pixels: 11.7 mm at the painter's scale.
double DemoIrisPx(const DemoEyePainter& painter) {
    const double rotationRadiusPx = painter.PixelsPerDegree() * 180 / kPi;
    return kDemoIrisDiameterMm * rotationRadiusPx / kDemoRotationRadiusMm;
}

// An eye drawn in its own way: skin, a lens-shaped opening with the white of the eye, an iris
// with a soft rim, a pupil, a reflection, lashes and optionally an upper lid over the iris's top.
struct IrisLook {
    int skin;
    int sclera;
    int iris;
    int pupil;
    double pupilMm;
    double irisPx;  // the iris's diameter
    bool lidOverTop;
    bool glintOnRim;
    double noise;
};

struct DrawnIris {
    cv::Mat picture;
    double irisPx = 0;
};

DrawnIris DrawIris(const IrisLook& look, cv::RNG& rng) {
    const cv::Size size(640, 480);
    cv::Mat grey(size, CV_8UC1, cv::Scalar(look.skin));
    const cv::Point2d centre(320 + rng.uniform(-30.0, 30.0), 240 + rng.uniform(-20.0, 20.0));
    const double irisR = look.irisPx / 2 * rng.uniform(0.97, 1.03);
    const double pupilR = irisR * look.pupilMm / kIrisDiameterMm;
    constexpr int kShift = 4;
    const auto fixed = [](cv::Point2d p) {
        return cv::Point(static_cast<int>(std::lround(p.x * 16)),
                         static_cast<int>(std::lround(p.y * 16)));
    };
    const auto len = [](double v) { return static_cast<int>(std::lround(v * 16)); };
    // The opening: wider than the iris, its lids just over the iris's top and bottom (or far
    // over the top).
    const double top = look.lidOverTop ? 0.45 * irisR : 0.9 * irisR;
    std::vector<cv::Point> opening;
    for (int i = 0; i <= 40; ++i) {
        const double u = -1 + 2.0 * i / 40;
        opening.push_back(fixed(
            centre + cv::Point2d(2.6 * irisR * u, -top - 0.4 * irisR * (1 - u * u) + 0.4 * irisR)));
    }
    for (int i = 40; i >= 0; --i) {
        const double u = -1 + 2.0 * i / 40;
        opening.push_back(
            fixed(centre + cv::Point2d(2.6 * irisR * u, 0.85 * irisR * (1 - u * u) + 0.1 * irisR)));
    }
    cv::Mat eye(size, CV_8UC1, cv::Scalar(look.sclera));
    // The iris's fibres and a darker ring at its rim, then the pupil.
    cv::circle(eye, fixed(centre), len(irisR), cv::Scalar(look.iris), -1, cv::LINE_AA, kShift);
    for (int k = 0; k < 40; ++k) {
        const double a = 2 * kPi * k / 40 + rng.uniform(0.0, 0.1);
        const cv::Point2d d(std::cos(a), std::sin(a));
        cv::line(eye, fixed(centre + d * pupilR * 1.2), fixed(centre + d * irisR * 0.92),
                 cv::Scalar(look.iris + rng.uniform(-12, 12)), 2, cv::LINE_AA, kShift);
    }
    cv::circle(eye, fixed(centre), len(irisR - 2), cv::Scalar(look.iris - 20), 3, cv::LINE_AA,
               kShift);
    cv::circle(eye, fixed(centre), len(pupilR), cv::Scalar(look.pupil), -1, cv::LINE_AA, kShift);
    if (look.glintOnRim)
        cv::circle(eye, fixed(centre + cv::Point2d(irisR, -3)), len(5), cv::Scalar(255), -1,
                   cv::LINE_AA, kShift);
    cv::circle(eye, fixed(centre + cv::Point2d(-0.3 * pupilR, -0.4 * pupilR)), len(4),
               cv::Scalar(255), -1, cv::LINE_AA, kShift);
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{opening}, cv::Scalar(255), cv::LINE_AA,
                 kShift);
    eye.copyTo(grey, mask);
    // The upper lid's rim and its lashes, hanging over the eye.
    std::vector<cv::Point> rim(opening.begin(), opening.begin() + 41);
    cv::polylines(grey, rim, false, cv::Scalar(35), 4, cv::LINE_AA, kShift);
    for (int i = 2; i < 40; i += 2) {
        const cv::Point2d root(rim[static_cast<std::size_t>(i)].x / 16.0,
                               rim[static_cast<std::size_t>(i)].y / 16.0);
        const double a = kPi / 2 + rng.uniform(-0.5, 0.5);
        cv::line(grey, fixed(root), fixed(root + 18 * cv::Point2d(std::cos(a), std::sin(a))),
                 cv::Scalar(40), 1, cv::LINE_AA, kShift);
    }
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);
    cv::Mat noise(size, CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, look.noise);
    cv::Mat wide;
    grey.convertTo(wide, CV_16SC1);
    wide += noise;
    wide.convertTo(grey, CV_8UC1);
    DrawnIris d;
    cv::cvtColor(grey, d.picture, cv::COLOR_GRAY2BGR);
    d.irisPx = 2 * irisR;
    return d;
}
}  // namespace

Q_DECLARE_METATYPE(IrisLook)

class TestIris : public QObject {
    Q_OBJECT

private slots:
    void demoIris_data();
    void demoIris();
    void drawnIris_data();
    void drawnIris();
    void demoSlowPhaseInDegrees();
    void irisOfAFewFramesIsNotTrusted_data();
    void irisOfAFewFramesIsNotTrusted();
};

void TestIris::demoIris_data() {
    QTest::addColumn<DemoScenario>("scenario");
    QTest::addColumn<cv::Size>("size");
    QTest::addColumn<double>("seconds");
    QTest::newRow("nystagmus, 640 x 480") << DemoScenario::Nystagmus << cv::Size(640, 480) << 10.0;
    QTest::newRow("nystagmus, 1280 x 720")
        << DemoScenario::Nystagmus << cv::Size(1280, 720) << 10.0;
    QTest::newRow("nystagmus, 320 x 240") << DemoScenario::Nystagmus << cv::Size(320, 240) << 10.0;
    // Vertical gaze, a turned eye with a pupil from 3 to 6.5 mm, a drooping lid, blinks.
    QTest::newRow("trial, 640 x 480")
        << DemoScenario::TrackerTrial << cv::Size(640, 480) << kDemoTrialSeconds;
    QTest::newRow("trial, 1280 x 720")
        << DemoScenario::TrackerTrial << cv::Size(1280, 720) << kDemoTrialSeconds;
}

// Each frame's iris within 5 % of the drawn one where it is measured, measured in most frames,
// and the analysis's scale within 5 % of the painter's.
void TestIris::demoIris() {
    QFETCH(DemoScenario, scenario);
    QFETCH(cv::Size, size);
    QFETCH(double, seconds);
    const DemoEyePainter painter(size, scenario);
    const double truth = DemoIrisPx(painter);
    constexpr double kFps = 10;
    cv::Mat frame;
    PupilFrameResult last;
    std::vector<PupilFrameResult> results;
    int visible = 0;
    int measured = 0;
    int within = 0;
    std::vector<double> errors;
    QString bySegment;  // measured of visible in each 10 s
    int segmentVisible = 0;
    int segmentMeasured = 0;
    for (int n = 0; n < static_cast<int>(seconds * kFps); ++n) {
        if (n > 0 && n % static_cast<int>(10 * kFps) == 0) {
            bySegment +=
                QString(" %1/%2").arg(measured - segmentMeasured).arg(visible - segmentVisible);
            segmentVisible = visible;
            segmentMeasured = measured;
        }
        painter.Paint(frame, n / kFps);
        PupilFrameResult r = FindPupils(frame, n ? &last : nullptr);
        last = r;
        results.push_back(r);
        if (r.eyes.empty() || !r.eyes[0].visible)
            continue;
        ++visible;
        if (r.eyes[0].irisDiameter <= 0)
            continue;
        ++measured;
        const double error = r.eyes[0].irisDiameter / truth - 1;
        errors.push_back(error);
        within += std::abs(error) <= 0.05;
    }
    const AnalysisResult a = AnalyseRecording(results, kFps, size.width, size.height, {});
    QCOMPARE(a.eyes.size(), std::size_t{1});
    const double scaleError = a.eyes[0].pxPerDegree / painter.PixelsPerDegree() - 1;
    bySegment += QString(" %1/%2").arg(measured - segmentMeasured).arg(visible - segmentVisible);
    const QString text = QString(
                             "iris %1 px: measured in %2 of %3 visible frames (by 10 s:%7), "
                             "%4 within 5 %, median error %5 %; scale error %6 %")
                             .arg(truth)
                             .arg(measured)
                             .arg(visible)
                             .arg(within)
                             .arg(100 * Median(errors), 0, 'f', 2)
                             .arg(100 * scaleError, 0, 'f', 2)
                             .arg(bySegment);
    qInfo("%s", qPrintable(text));
    QVERIFY2(measured >= 0.75 * visible, qPrintable(text));
    QVERIFY2(within >= 0.95 * measured, qPrintable(text));
    QCOMPARE(a.eyes[0].scaleSource, ScaleSource::IrisMeasured);
    QVERIFY2(std::abs(scaleError) <= 0.05, qPrintable(text));
}

void TestIris::drawnIris_data() {
    QTest::addColumn<IrisLook>("look");
    // skin, sclera, iris, pupil, pupil mm, iris px, lid over the top, glint on the rim, noise
    QTest::newRow("wide pupil, light iris")
        << IrisLook{120, 210, 140, 20, 7.5, 170, false, false, 3};
    QTest::newRow("narrow pupil") << IrisLook{150, 190, 100, 10, 2.5, 150, false, false, 3};
    QTest::newRow("dark iris") << IrisLook{150, 200, 75, 10, 4.0, 150, false, false, 3};
    QTest::newRow("low contrast, noisy") << IrisLook{100, 160, 110, 40, 4.5, 180, false, false, 6};
    QTest::newRow("lid over the top, glint on the rim")
        << IrisLook{130, 200, 100, 20, 4.0, 160, true, true, 3};
    QTest::newRow("small picture of the eye")
        << IrisLook{130, 200, 100, 20, 5.0, 90, false, true, 2};
}

void TestIris::drawnIris() {
    QFETCH(IrisLook, look);
    cv::RNG rng(4242);
    constexpr int kPictures = 20;
    int found = 0;
    int measured = 0;
    int within = 0;
    std::vector<double> errors;
    for (int i = 0; i < kPictures; ++i) {
        const DrawnIris d = DrawIris(look, rng);
        const PupilFrameResult r = FindPupils(d.picture, nullptr);
        // The live marker's pupil alone: the same pupil, no iris.
        PupilTrackerOptions pupilOnly;
        pupilOnly.measureIris = false;
        const PupilFrameResult bare = FindPupils(d.picture, nullptr, pupilOnly);
        QCOMPARE(bare.eyes.size(), r.eyes.size());
        if (r.eyes.empty() || !r.eyes[0].visible)
            continue;
        ++found;
        QCOMPARE(bare.eyes[0].centre, r.eyes[0].centre);
        QCOMPARE(bare.eyes[0].irisDiameter, 0.0);
        if (r.eyes[0].irisDiameter <= 0)
            continue;
        ++measured;
        const double error = r.eyes[0].irisDiameter / d.irisPx - 1;
        errors.push_back(error);
        within += std::abs(error) <= 0.05;
    }
    const QString text = QString(
                             "pupil found in %1 of %2, iris measured in %3, %4 within 5 %, "
                             "median error %5 %")
                             .arg(found)
                             .arg(kPictures)
                             .arg(measured)
                             .arg(within)
                             .arg(100 * Median(errors), 0, 'f', 2);
    qInfo("%s", qPrintable(text));
    QVERIFY2(found >= kPictures - 1, qPrintable(text));
    QVERIFY2(measured >= 0.8 * found, qPrintable(text));
    QVERIFY2(within >= measured - 1, qPrintable(text));
}

// Painted frames through the tracker and the analysis: the slow phase's 10 degrees a second comes
// out as that in every 10 s window, with no setting and no calibration.
void TestIris::demoSlowPhaseInDegrees() {
    constexpr double kFps = 30;
    constexpr double kSeconds = 20;
    const cv::Size size(640, 480);
    const DemoEyePainter painter(size);
    cv::Mat frame;
    std::vector<PupilFrameResult> results;
    for (int n = 0; n < static_cast<int>(kSeconds * kFps); ++n) {
        painter.Paint(frame, n / kFps);
        results.push_back(FindPupils(frame, results.empty() ? nullptr : &results.back()));
    }
    const AnalysisResult a = AnalyseRecording(results, kFps, size.width, size.height, {});
    QCOMPARE(a.eyes.size(), std::size_t{1});
    const EyeNystagmus& n = a.eyes[0].nystagmus;
    const double truth = kDemoBeatDegrees / kDemoSlowPhaseSeconds;
    const double tolerance = std::max(0.5, 0.05 * truth);
    QVERIFY(!n.windows.empty());
    for (const SpvWindow& w : n.windows) {
        const QString text = QString("%1 .. %2 s: SPV %3 deg/s (truth %4), %5 beats")
                                 .arg(w.startS)
                                 .arg(w.endS)
                                 .arg(w.spv.spvDegS, 0, 'f', 2)
                                 .arg(truth)
                                 .arg(w.spv.beats);
        qInfo("%s", qPrintable(text));
        QVERIFY2(std::abs(w.spv.spvDegS - truth) <= tolerance, qPrintable(text));
    }
    QVERIFY(std::abs(n.overall.spvDegS - truth) <= tolerance);
}

void TestIris::irisOfAFewFramesIsNotTrusted_data() {
    QTest::addColumn<int>("measured");  // of 100 visible frames, with an iris of 130 px
    QTest::addColumn<int>("source");
    QTest::newRow("none") << 0 << int(ScaleSource::PupilSize);
    QTest::newRow("a lash's edge in a few frames") << 5 << int(ScaleSource::PupilSize);
    QTest::newRow("a good share") << 30 << int(ScaleSource::IrisMeasured);
    QTest::newRow("all") << 100 << int(ScaleSource::IrisMeasured);
}

// The analysis takes the frames' median iris when enough frames measured one; else the pupil.
void TestIris::irisOfAFewFramesIsNotTrusted() {
    QFETCH(int, measured);
    QFETCH(int, source);
    std::vector<EyeFrame> frames(100);
    for (int i = 0; i < 100; ++i) {
        EyeFrame& f = frames[static_cast<std::size_t>(i)];
        f = {320.0F + static_cast<float>(i % 7), 240.0F, 50.0F, 0.9F, true, 0.0F};
        if (i < measured)
            f.irisDiameter = i % 2 ? 128.0F : 132.0F;
    }
    const AnalysisResult a = AnalyseEyeFrames({frames}, 30, 640, 480, {});
    QCOMPARE(static_cast<int>(a.eyes[0].scaleSource), source);
    const double iris =
        source == int(ScaleSource::IrisMeasured) ? 130.0 : IrisDiameterFromPupil(50.0);
    QVERIFY(std::abs(a.eyes[0].pxPerDegree - PixelsPerDegreeFromIris(iris)) < 0.02);
}

QTEST_GUILESS_MAIN(TestIris)
#include "tst_iris.moc"
