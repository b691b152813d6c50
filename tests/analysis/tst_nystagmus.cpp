// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "analysis/analysisresult.h"
#include "analysis/analysissettings.h"
#include "analysis/degrees.h"
#include "analysis/nystagmus.h"
#include "support/testfolder.h"

Q_DECLARE_METATYPE(BeatDirection)

namespace {

// A synthetic nystagmus with its truth: sawtooth beats along one axis, the slow phase's speed set
// per 10 s window, tracking noise, blinks (no pupil) after which the eye may be elsewhere.
struct TrueBeat {
    // Start and end, in seconds on the trace, of one generated fast phase. ScoreBeats matches
    // detections against this interval, widened on each side by a frame plus 20 ms.
    double fastStartS;
    double fastEndS;
    BeatDirection direction;
};

// The defaults give 60 s at 30 frames a second and 6 px a degree, with no blinks. That makes six
// 10 s windows whose slow-phase speed rises from 4 to 15 degrees a second.
struct SyntheticCase {
    double fps = 30;
    double seconds = 60;
    double pxPerDegree = 6;
    // Right and Down make the fast phase increase the picture coordinate (fastSign +1). Left and
    // Up decrease it.
    BeatDirection fast = BeatDirection::Right;         // the fast phase's picture direction
    // Time past the last entry keeps using the last speed, because the window index is clamped
    // with std::min.
    std::vector<double> spvDegS{4, 6, 8, 10, 12, 15};  // per 10 s window
    double noisePx = 0.3;
    // When set, blinks start at 0.7 of this period and then recur every period, each lasting 0.2
    // s.
    double blinkEveryS = 0;  // 0: no blinks
    unsigned seed = 1;
};

// The frame-by-frame trace together with its truth: the true fast phases and the blink intervals
// that ScoreBeats uses to excuse beats.
struct Synthetic {
    std::vector<EyeSample> trace;
    std::vector<TrueBeat> beats;
    std::vector<std::pair<double, double>> blinks;
};

// First builds the eye's angle as knots of a piecewise-linear curve, one knot at each switch
// between slow and fast phase. It then samples that curve at every frame time, converts it to
// pixels on one axis, adds the blink shifts and Gaussian noise, and hides the frames inside
// blinks.
Synthetic MakeNystagmus(const SyntheticCase& c) {
    std::mt19937 rng(c.seed);
    // Each slow phase lasts 0.25 to 0.5 s. The ±0.3 degree jitter varies where each fast phase
    // lands.
    std::uniform_real_distribution<double> slowLength(0.25, 0.5);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    // Fast-phase speed in degrees a second, so a fast phase's duration is its amplitude divided by
    // this speed.
    std::uniform_real_distribution<double> fastSpeed(150, 300);
    std::normal_distribution<double> noise(0, c.noisePx);
    const bool horizontal = c.fast == BeatDirection::Right || c.fast == BeatDirection::Left;
    const double fastSign =
        (c.fast == BeatDirection::Right || c.fast == BeatDirection::Down) ? 1 : -1;

    // Piecewise-linear eye angle along the axis (degrees): knots at each phase change.
    std::vector<std::pair<double, double>> knots{{0, 0}};
    Synthetic out;
    // t is time in seconds and p the angle in degrees along the beat axis; both carry from one
    // beat to the next.
    double t = 0, p = 0;
    while (t < c.seconds) {
        // Window index = floor(t / 10), clamped to the last entry: with six entries, t = 63 s
        // gives index 5.
        const auto w = std::min(c.spvDegS.size() - 1, static_cast<std::size_t>(t / 10));
        const double spv = c.spvDegS[w];
        const double ts = slowLength(rng);
        t += ts;
        // The slow phase drifts against the fast direction: with fastSign +1, 10 deg/s and ts =
        // 0.3 s, p falls by 3 degrees.
        p -= fastSign * spv * ts;
        knots.emplace_back(t, p);
        // The fast phase brings the eye back near the middle.
        const double target = p + fastSign * std::max(0.8, -fastSign * p + jitter(rng));
        // An amplitude of 3.1 degrees at 200 deg/s lasts 15.5 ms, well under one frame at 30 fps.
        // Scoring therefore needs its one-frame slack.
        const double duration = std::abs(target - p) / fastSpeed(rng);
        out.beats.push_back({t, t + duration, c.fast});
        t += duration;
        p = target;
        knots.emplace_back(t, p);
    }
    // With blinkEveryS = 7 the blinks span 4.9 to 5.1 s, 11.9 to 12.1 s, and so on, up to the
    // trace's end.
    if (c.blinkEveryS > 0)
        for (double b = c.blinkEveryS * 0.7; b < c.seconds; b += c.blinkEveryS)
            out.blinks.emplace_back(b, b + 0.2);

    const double x0 = 320, y0 = 240;
    // k only moves forward, because frame times rise. The loop stops at the second-to-last knot,
    // so knots[k + 1] always exists.
    std::size_t k = 0;
    const auto frames = static_cast<int>(c.seconds * c.fps);
    double blinkShift = 0;
    std::size_t blinkIndex = 0;
    for (int i = 0; i < frames; ++i) {
        const double ti = i / c.fps;
        while (k + 2 < knots.size() && knots[k + 1].first <= ti)
            ++k;
        const auto& [ta, pa] = knots[k];
        const auto& [tb, pb] = knots[k + 1];
        // The tb > ta test avoids dividing by zero on a zero-length segment. The clamp holds the
        // last knot's angle for frames past it.
        const double angle =
            tb > ta ? pa + (pb - pa) * std::clamp((ti - ta) / (tb - ta), 0.0, 1.0) : pa;
        bool visible = true;
        // Every blink is checked on every frame. A frame on a blink's edge counts as inside,
        // because both bounds are inclusive.
        for (std::size_t b = 0; b < out.blinks.size(); ++b)
            if (ti >= out.blinks[b].first && ti <= out.blinks[b].second) {
                visible = false;
                // After each blink the whole eye sits a little elsewhere (the goggle slipped).
                if (b >= blinkIndex)
                    blinkShift += 2.0 * c.pxPerDegree, blinkIndex = b + 1;
            }
        const double along = angle * c.pxPerDegree + blinkShift;
        EyeSample s;
        s.t = ti;
        s.visible = visible;
        // Noise is drawn for both axes on every frame, hidden ones included, so each frame draws
        // the same number of values from the generator.
        s.x = x0 + (horizontal ? along : 0) + noise(rng);
        s.y = y0 + (horizontal ? 0 : along) + noise(rng);
        out.trace.push_back(s);
    }
    return out;
}

// Counts for sensitivity and PPV. A detection that overlaps an excused true beat counts neither as
// found nor as a detection.
struct Score {
    int detectable = 0;
    int found = 0;
    int rightDirection = 0;
    int detections = 0;
    int trueDetections = 0;
};

// Greedy matching: each true beat takes the first unmatched detection that overlaps it within the
// slack. That detection is used when the beat is scored and excused when it is not, so each
// detection matches at most one truth.
Score ScoreBeats(const Synthetic& s, const std::vector<Beat>& beats, double fps, double guardS) {
    Score score;
    // At 30 fps the slack is 1/30 + 0.02 ≈ 0.053 s.
    const double slack = 1.0 / fps + 0.02;
    // True when [a, b] touches a blink widened by the analysis's guard plus the slack on both
    // sides.
    auto nearBlink = [&](double a, double b) {
        for (const auto& [from, to] : s.blinks)
            if (b >= from - guardS - slack && a <= to + guardS + slack)
                return true;
        return false;
    };
    // A detection of a beat that is not to be scored (at the ends, by a blink) is neither found
    // nor false.
    std::vector<bool> used(beats.size(), false), excused(beats.size(), false);
    for (const TrueBeat& truth : s.beats) {
        // Only beats that end at least 0.1 s before the trace's last sample, start after 0.3 s and
        // lie clear of blinks are scored.
        const bool scored = truth.fastEndS <= s.trace.back().t - 0.1 && truth.fastStartS >= 0.3 &&
                            !nearBlink(truth.fastStartS, truth.fastEndS);
        score.detectable += scored ? 1 : 0;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            // fastFirst and fastLast are frame indices into the trace. They are turned into times
            // here to compare with the truth's seconds.
            const double a = s.trace[static_cast<std::size_t>(beats[i].fastFirst)].t;
            const double b = s.trace[static_cast<std::size_t>(beats[i].fastLast)].t;
            if (!used[i] && !excused[i] && b >= truth.fastStartS - slack &&
                a <= truth.fastEndS + slack) {
                (scored ? used : excused)[i] = true;
                if (scored) {
                    ++score.found;
                    score.rightDirection += beats[i].direction == truth.direction ? 1 : 0;
                }
                break;
            }
        }
    }
    // Excused detections are removed from the count, so a detection that matched no truth at all
    // lowers the PPV.
    score.detections =
        static_cast<int>(beats.size() - std::count(excused.begin(), excused.end(), true));
    score.trueDetections = static_cast<int>(std::count(used.begin(), used.end(), true));
    return score;
}

}  // namespace

class TestNystagmus : public QObject {
    Q_OBJECT

private slots:
    void beatsAndSpvOfSyntheticNystagmus_data();
    void beatsAndSpvOfSyntheticNystagmus();
    void noBeatsWithoutNystagmus_data();
    void noBeatsWithoutNystagmus();
    void fastPhasesCloserThanTheGapAreOne();
    void velocityAndRobustFit();
    void clinicalNames_data();
    void clinicalNames();
    void degrees();
    void scaleSource_data();
    void scaleSource();
    void settingsFile();
    void liveMarkingSwitch();
    void calibrationMarkedOnTheTrace();
    void eyesKeepTheirPlace();
    void cacheRoundTrip();
    void damagedCacheIsRefused();
};

void TestNystagmus::beatsAndSpvOfSyntheticNystagmus_data() {
    QTest::addColumn<double>("fps");
    QTest::addColumn<BeatDirection>("fast");
    QTest::addColumn<double>("noisePx");
    QTest::addColumn<double>("blinkEveryS");
    QTest::addColumn<double>("pxPerDegree");
    // Short aliases keep the data rows on one line each.
    const auto R = BeatDirection::Right, L = BeatDirection::Left, U = BeatDirection::Up,
               D = BeatDirection::Down;
    QTest::newRow("right 30 fps") << 30.0 << R << 0.3 << 0.0 << 6.0;
    QTest::newRow("left 60 fps") << 60.0 << L << 0.5 << 0.0 << 6.0;
    QTest::newRow("up 30 fps") << 30.0 << U << 0.3 << 0.0 << 6.0;
    QTest::newRow("down 60 fps") << 60.0 << D << 0.3 << 0.0 << 6.0;
    // Blinks every 7 s, and after each one the eye sits 2 degrees further along, testing that a
    // jump across a gap is not taken as a beat.
    QTest::newRow("left with blinks") << 30.0 << L << 0.3 << 7.0 << 6.0;
    QTest::newRow("down with blinks 60 fps") << 60.0 << D << 0.3 << 5.0 << 6.0;
    QTest::newRow("right noisy 60 fps") << 60.0 << R << 1.0 << 0.0 << 8.0;
    // At 3 px a degree, the 0.2 px noise is larger relative to the eye's movement.
    QTest::newRow("left small eye 30 fps") << 30.0 << L << 0.2 << 0.0 << 3.0;
    QTest::newRow("up 120 fps") << 120.0 << U << 0.4 << 6.0 << 6.0;
}

// Sensitivity and predictive value of the beats, their direction, and the SPV per 10 s window.
void TestNystagmus::beatsAndSpvOfSyntheticNystagmus() {
    QFETCH(double, fps);
    QFETCH(BeatDirection, fast);
    QFETCH(double, noisePx);
    QFETCH(double, blinkEveryS);
    QFETCH(double, pxPerDegree);
    SyntheticCase c;
    c.fps = fps;
    c.fast = fast;
    c.noisePx = noisePx;
    c.blinkEveryS = blinkEveryS;
    c.pxPerDegree = pxPerDegree;
    // A seed derived from the row, so each row has its own trace but every run of a row is the
    // same. For 30 fps and 0.3 px this is 210 + 3 + three times the direction's enum value,
    // truncated to unsigned.
    c.seed = static_cast<unsigned>(fps * 7 + static_cast<int>(fast) * 3 + noisePx * 10);
    const Synthetic s = MakeNystagmus(c);
    NystagmusOptions options;
    options.pxPerDegree = pxPerDegree;
    const EyeNystagmus n = AnalyseNystagmus(s.trace, fps, options);

    // Uses the analysis's own blink guard, so the beats it suppresses near blinks are excused here
    // rather than counted as missed.
    const Score score = ScoreBeats(s, n.beats, fps, options.blinkGuardS);
    // Ensures the percentages rest on many beats. A 60 s trace with 0.25 to 0.5 s slow phases
    // generates on the order of 160.
    QVERIFY(score.detectable > 100);
    const double sensitivity = static_cast<double>(score.found) / score.detectable;
    // max(1, ...) avoids dividing by zero when nothing is detected; the ratio is then 0 and the
    // check fails.
    const double ppv = static_cast<double>(score.trueDetections) / std::max(1, score.detections);
    const double direction = static_cast<double>(score.rightDirection) / std::max(1, score.found);
    QVERIFY2(sensitivity >= 0.95, qPrintable(QString("sensitivity %1 (%2 of %3)")
                                                 .arg(sensitivity)
                                                 .arg(score.found)
                                                 .arg(score.detectable)));
    QVERIFY2(
        ppv >= 0.95,
        qPrintable(
            QString("PPV %1 (%2 of %3)").arg(ppv).arg(score.trueDetections).arg(score.detections)));
    QVERIFY2(direction >= 0.95, qPrintable(QString("direction right %1").arg(direction)));

    // One window per 10 s: 60 s gives 6, matching the six speeds.
    QCOMPARE(n.windows.size(), c.spvDegS.size());
    double worstSpvError = 0;
    for (std::size_t w = 0; w < n.windows.size(); ++w) {
        const SpvFigure& f = n.windows[w].spv;
        const double truth = c.spvDegS[w];
        QCOMPARE(f.direction, fast);
        worstSpvError = std::max(worstSpvError, std::abs(f.spvDegS - truth));
        // The tolerance is 0.5 deg/s or 5 %, whichever is larger: 0.5 for 4 to 10 deg/s and 0.75
        // at 15.
        QVERIFY2(std::abs(f.spvDegS - truth) <= std::max(0.5, 0.05 * truth),
                 qPrintable(QString("window %1: SPV %2 for %3").arg(w).arg(f.spvDegS).arg(truth)));
        // Per axis, signed: the slow phase goes against the fast phase.
        const bool horizontal = fast == BeatDirection::Right || fast == BeatDirection::Left;
        // Right and Down fast phases increase the coordinate, so their slow phase carries a
        // negative sign.
        const double signedTruth =
            (fast == BeatDirection::Right || fast == BeatDirection::Down) ? -truth : truth;
        const double axis = horizontal ? f.horizontalDegS : f.verticalDegS;
        QVERIFY(std::abs(axis - signedTruth) <= std::max(0.5, 0.05 * truth));
        // The axis the eye never moves on must record no beats.
        QCOMPARE(horizontal ? f.verticalBeats : f.horizontalBeats, 0);
    }
    QCOMPARE(n.overall.direction, fast);
    qInfo("sensitivity %.3f, PPV %.3f, direction %.3f, worst window SPV error %.2f°/s", sensitivity,
          ppv, direction, worstSpvError);
    // The overall figure counts every beat found in the recording.
    QVERIFY(n.overall.beats == static_cast<int>(n.beats.size()));
}

void TestNystagmus::noBeatsWithoutNystagmus_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("fixation with noise") << "fixation";
    QTest::newRow("blinks with the eye elsewhere after") << "blinks";
    QTest::newRow("one-frame tracking spikes") << "spikes";
    QTest::newRow("smooth pursuit") << "pursuit";
}

// Noise, gaps and smooth movements are not beats.
void TestNystagmus::noBeatsWithoutNystagmus() {
    QFETCH(QString, kind);
    const double fps = 30, ppd = 6;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.4);
    std::vector<EyeSample> trace;
    for (int i = 0; i < 1800; ++i) {
        const double t = i / fps;
        // The fields are time, x, y and visible. With 0.4 px of noise at 6 px a degree, the
        // fixation jitters by about 0.07 degrees.
        EyeSample s{t, 300 + noise(rng), 200 + noise(rng), true};
        if (kind == "blinks") {
            // The eye is hidden for 0.2 s of every 4 s. After each hidden stretch it reappears 24
            // px further right and 12 px higher, so the only movement crosses a gap.
            const double phase = std::fmod(t, 4.0);
            s.visible = phase < 3.8;
            s.x += 4 * ppd * std::floor(t / 4.0);  // 4° further after each blink
            s.y -= 2 * ppd * std::floor(t / 4.0);
        } else if (kind == "spikes" && i % 37 == 0) {
            s.x += 8;
            s.y -= 6;
        } else if (kind == "pursuit") {
            // A 10 degree, 0.2 Hz sine peaks at 2π·0.2·10 ≈ 12.6 degrees a second, smooth and
            // without any sawtooth.
            s.x += 10 * ppd * std::sin(2 * std::numbers::pi * 0.2 * t);
        }
        trace.push_back(s);
    }
    NystagmusOptions options;
    options.pxPerDegree = ppd;
    const EyeNystagmus n = AnalyseNystagmus(trace, fps, options);
    QCOMPARE(n.beats.size(), std::size_t{0});
    QCOMPARE(n.overall.beats, 0);
    QCOMPARE(n.overall.direction, BeatDirection::None);
}

void TestNystagmus::fastPhasesCloserThanTheGapAreOne() {
    // At 200 frames a second: a drift, then two jumps 20 ms apart (one fast phase in two steps),
    // then a drift again; and a second pair 100 ms apart (two fast phases).
    const double fps = 200;
    std::vector<EyeSample> trace;
    double x = 300;
    for (int i = 0; i < 800; ++i) {
        const double t = i / fps;
        // 5 deg/s at 6 px a degree and 200 fps is 0.15 px a frame.
        x -= 5.0 * 6 / fps;  // 5°/s leftwards at 6 px a degree
        // Frames 200 and 204 are 20 ms apart, while frames 500 and 520 are 100 ms apart.
        if (i == 200 || i == 204)
            x += 12;
        if (i == 500 || i == 520)
            x += 12;
        trace.push_back({t, x, 200, true});
    }
    NystagmusOptions options;
    options.pxPerDegree = 6;
    const EyeNystagmus n = AnalyseNystagmus(trace, fps, options);
    // Three fast phases: the 20 ms pair merges into one, while the 100 ms pair stays two.
    QCOMPARE(n.fastPhases.size(), std::size_t{3});
    // The merged fast phase must cover both jumps.
    QVERIFY(n.fastPhases[0].first <= 200 && n.fastPhases[0].last >= 204);
    for (const Beat& b : n.beats) {
        QCOMPARE(b.direction, BeatDirection::Right);
        QVERIFY(std::abs(b.spvDegS - 5.0) < 0.05);
    }
}

void TestNystagmus::velocityAndRobustFit() {
    std::vector<double> x, t;
    std::vector<bool> visible;
    for (int i = 0; i < 20; ++i) {
        t.push_back(i * 0.01);
        // x = 3 + 40t + 0.5t², so its true derivative is 40 + t. At sample 5, t = 0.05 gives
        // 40.05.
        x.push_back(3.0 + 40.0 * i * 0.01 + 0.5 * (i * 0.01) * (i * 0.01));
        // Hiding sample 10 leaves a gap in the middle.
        visible.push_back(i != 10);
    }
    // The checks expect no velocity where the window would reach past the first samples, the last
    // sample, or hidden sample 10. That gives NaN at 0, 1, 19 and 8 to 12.
    const std::vector<double> v = SmoothedVelocity(x, visible, 100, 2);
    QVERIFY(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[19]));
    for (int i = 8; i <= 12; ++i)
        QVERIFY(std::isnan(v[static_cast<std::size_t>(i)]));  // a gap within the span
    // The quadratic filter's derivative is exact on a parabola.
    QVERIFY(std::abs(v[5] - (40.0 + 1.0 * 0.05)) < 1e-9);

    // A quarter of the points far off the line leave the Theil-Sen slope on it.
    std::vector<double> y;
    for (int i = 0; i < 20; ++i)
        y.push_back(-7.0 * t[static_cast<std::size_t>(i)] + (i % 4 == 1 ? 50.0 : 0.0));
    QVERIFY(std::abs(TheilSenSlope(t, y) + 7.0) < 1e-9);
    // A single point has no pair, and the slope is then 0.
    QCOMPARE(TheilSenSlope({1.0}, {2.0}), 0.0);
    // Long runs use a subset of the pairs and still find the line.
    std::vector<double> lt, ly;
    for (int i = 0; i < 1000; ++i)
        lt.push_back(i / 100.0), ly.push_back(2.5 * i / 100.0 + (i % 10 == 3 ? -30 : 0));
    QVERIFY(std::abs(TheilSenSlope(lt, ly) - 2.5) < 1e-9);
}

void TestNystagmus::clinicalNames_data() {
    QTest::addColumn<BeatDirection>("picture");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<QString>("name");
    // Seen by the camera, a fast phase to the picture's right is to the patient's left. Mirroring
    // swaps this, while up and down keep their names.
    QTest::newRow("picture right, camera view") << BeatDirection::Right << false << "L-beating";
    QTest::newRow("picture left, camera view") << BeatDirection::Left << false << "R-beating";
    QTest::newRow("picture right, mirrored") << BeatDirection::Right << true << "R-beating";
    QTest::newRow("picture left, mirrored") << BeatDirection::Left << true << "L-beating";
    QTest::newRow("up") << BeatDirection::Up << false << "up-beating";
    QTest::newRow("down, mirrored") << BeatDirection::Down << true << "down-beating";
    QTest::newRow("none") << BeatDirection::None << false << "";
}

void TestNystagmus::clinicalNames() {
    QFETCH(BeatDirection, picture);
    QFETCH(bool, mirrored);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ClinicalBeatName(picture, mirrored)), name);
}

void TestNystagmus::degrees() {
    // A 117 px iris: 10 px a mm, so the pupil turns on a 120 px radius.
    QVERIFY(std::abs(RotationRadiusPx(117) - 120) < 1e-9);
    QVERIFY(std::abs(PixelsPerDegreeFromIris(117) - 120 * std::numbers::pi / 180) < 1e-9);
    QVERIFY(std::abs(IrisDiameterFromPupil(50) - 50 * kDefaultIrisToPupilRatio) < 1e-9);
    QVERIFY(std::abs(IrisDiameterFromPupil(50, 2.0) - 100) < 1e-9);
    // asin(60 / 120) = 30 degrees. An offset beyond the radius is clamped to 90.
    QVERIFY(std::abs(OffsetToDegrees(60, 120) - 30) < 1e-9);
    QCOMPARE(OffsetToDegrees(500, 120), 90.0);

    // Calibration: targets at +-10° put the pupil at R sin(+-10°); two marked fixations give R.
    const double radius = 150;
    // a = 150·sin(-10°) ≈ -26.0 px and b ≈ +26.0 px, so the two fixations lie about 52.1 px apart.
    const double a = radius * std::sin(-10 * std::numbers::pi / 180);
    const double b = radius * std::sin(10 * std::numbers::pi / 180);
    std::vector<EyeSample> trace;
    for (int i = 0; i < 300; ++i) {
        const double t = i / 30.0;
        // Every 7th sample sits 9 px off and every 50th is hidden, so the fixation estimate must
        // resist both.
        const double x = 320 + (t < 5 ? a : b) + (i % 7 == 0 ? 9 : 0);  // with some outliers
        trace.push_back({t, x, 240, i % 50 != 0});
    }
    double ax = 0, ay = 0, bx = 0, by = 0;
    QVERIFY(FixationPosition(trace, 1, 4, ax, ay));
    QVERIFY(FixationPosition(trace, 6, 9, bx, by));
    // No samples exist between 20 and 30 s, so no position is returned.
    QVERIFY(!FixationPosition(trace, 20, 30, bx, by));
    // Recovering 150·π/180 ≈ 2.62 px a degree from the 52.1 px spacing requires working through
    // the sine, not a straight division by 20 degrees.
    const double ppd = PixelsPerDegreeFromFixations(ax, ay, bx, by, 20);
    QVERIFY(std::abs(ppd - radius * std::numbers::pi / 180) < 1e-6);
    // Coinciding fixations, or targets 0 degrees apart, give no scale.
    QCOMPARE(PixelsPerDegreeFromFixations(1, 1, 1, 1, 20), 0.0);
    QCOMPARE(PixelsPerDegreeFromFixations(0, 0, 10, 0, 0), 0.0);
}

void TestNystagmus::scaleSource_data() {
    QTest::addColumn<double>("calibration");
    QTest::addColumn<double>("iris");
    QTest::addColumn<double>("pupil");
    QTest::addColumn<double>("measured");  // the iris measured in the picture
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("source");
    // Pixels a degree for each pixel of iris diameter, used to build the expected values below.
    const double perMm = kPupilRotationRadiusMm * std::numbers::pi / 180 / kIrisDiameterMm;
    // The rows walk down the order of precedence: a calibration wins, then the operator's iris,
    // then the iris measured in the picture, then the pupil. When nothing is known, the scale is 0
    // and the source is still the pupil.
    QTest::newRow("calibration first")
        << 7.5 << 117.0 << 40.0 << 130.0 << 7.5 << int(ScaleSource::Calibration);
    QTest::newRow("operator's iris")
        << 0.0 << 117.0 << 40.0 << 130.0 << 117 * perMm << int(ScaleSource::IrisSetting);
    QTest::newRow("iris in the picture")
        << 0.0 << 0.0 << 40.0 << 130.0 << 130 * perMm << int(ScaleSource::IrisMeasured);
    QTest::newRow("from the pupil")
        << 0.0 << 0.0 << 40.0 << 0.0 << 40 * kDefaultIrisToPupilRatio * perMm
        << int(ScaleSource::PupilSize);
    QTest::newRow("nothing known")
        << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << int(ScaleSource::PupilSize);
}

void TestNystagmus::scaleSource() {
    QFETCH(double, calibration);
    QFETCH(double, iris);
    QFETCH(double, pupil);
    QFETCH(double, measured);
    QFETCH(double, expected);
    QFETCH(int, source);
    AnalysisSettings settings;
    settings.calibrationPxPerDegree = calibration;
    settings.irisDiameterPx = iris;
    ScaleSource from{};
    QVERIFY(std::abs(PixelsPerDegreeFor(settings, pupil, measured, &from) - expected) < 1e-9);
    QCOMPARE(static_cast<int>(from), source);
}

void TestNystagmus::settingsFile() {
    TestFolder folder;
    // An empty folder reads back as the default settings.
    QCOMPARE(LoadAnalysisSettings(folder.Path()), AnalysisSettings{});

    AnalysisSettings s;
    s.mirrored = true;
    s.calibrationPxPerDegree = 7.25;
    s.minFastPhaseDegS = 30;
    s.windowS = 5;
    s.liveMarking = false;
    QCOMPARE(SaveAnalysisSettings(folder.Path(), s), std::string());
    QCOMPARE(LoadAnalysisSettings(folder.Path()), s);
    QVERIFY(std::filesystem::exists(folder.File(kAnalysisSettingsFileName)));
    // The settings go to their own file, and the other file named here is not created.
    QVERIFY(!std::filesystem::exists(folder.File("Kiravo_config.ini")));

    // Slips are passed over, one by one; the rest of the file still counts.
    const AnalysisSettings parsed = ParseAnalysisSettings(
        "# comment\r\nmirrored = 1\r\nwindow_s=abc\nnoise_factor=-3\nmin_fast_phase_deg_s=40\n"
        "iris_diameter_px=1e9\nunknown=5\ncalibration_px_per_degree=nan\nno equals sign\n");
    QVERIFY(parsed.mirrored);
    QCOMPARE(parsed.windowS, AnalysisSettings{}.windowS);
    QCOMPARE(parsed.noiseFactor, AnalysisSettings{}.noiseFactor);
    QCOMPARE(parsed.minFastPhaseDegS, 40.0);
    QCOMPARE(parsed.irisDiameterPx, 0.0);
    QCOMPARE(parsed.calibrationPxPerDegree, 0.0);
    // Only a number turns mirrored on: "yes" leaves it off, and 2 turns live marking on.
    QCOMPARE(ParseAnalysisSettings("mirrored=yes").mirrored, false);
    QCOMPARE(ParseAnalysisSettings("live_marking=0").liveMarking, false);
    QCOMPARE(ParseAnalysisSettings("live_marking=2").liveMarking, true);
}

// The menu's switch: turned off and on again in the file, the other settings kept; without a file
// it makes one; a file that cannot be read is not replaced by the defaults.
void TestNystagmus::liveMarkingSwitch() {
    TestFolder folder;
    // With no file yet, this writes one that differs from the defaults only in live marking.
    QCOMPARE(SaveLiveMarking(folder.Path(), false), std::string());
    AnalysisSettings expected;
    expected.liveMarking = false;
    QCOMPARE(LoadAnalysisSettings(folder.Path()), expected);

    expected.calibrationPxPerDegree = 7.25;
    expected.mirrored = true;
    QCOMPARE(SaveAnalysisSettings(folder.Path(), expected), std::string());
    // Turning the switch changes only liveMarking; the calibration and mirroring saved just before
    // survive.
    QCOMPARE(SaveLiveMarking(folder.Path(), true), std::string());
    expected.liveMarking = true;
    QCOMPARE(LoadAnalysisSettings(folder.Path()), expected);
    QCOMPARE(SaveLiveMarking(folder.Path(), false), std::string());
    expected.liveMarking = false;
    QCOMPARE(LoadAnalysisSettings(folder.Path()), expected);

    TestFolder unreadable;
    // A directory at the settings path makes the file unreadable. SaveLiveMarking must report an
    // error and leave that directory in place.
    std::filesystem::create_directory(unreadable.File(kAnalysisSettingsFileName));
    QVERIFY(!SaveLiveMarking(unreadable.Path(), false).empty());
    QVERIFY(std::filesystem::is_directory(unreadable.File(kAnalysisSettingsFileName)));
}

// Two fixations marked on the trace of a calibration recording, targets 20° apart: the pixels a
// degree, saved in the analysis settings and read back, and the analysis in its degrees.
void TestNystagmus::calibrationMarkedOnTheTrace() {
    constexpr double kFps = 30;
    const double radius = 150;
    const double a = radius * std::sin(-10 * std::numbers::pi / 180);
    const double b = radius * std::sin(10 * std::numbers::pi / 180);
    // Two eyes following the same movement, the second one 640 px to the right in a 1280 px wide
    // picture.
    std::vector<std::vector<EyeFrame>> eyes(2);
    for (int i = 0; i < 300; ++i) {
        const double t = i / kFps;
        // The first 16 frames are hidden, so a mark on frame 5 falls in a blink.
        const bool blink = i < 16;
        const double offset = (t < 5 ? a : b) + (i % 7 == 0 ? 4 : 0);
        // An EyeFrame holds x, y, pupil diameter, confidence, visible and iris diameter, with no
        // iris measured here.
        eyes[0].push_back({static_cast<float>(320 + offset), 240, 40, 1, !blink, 0});
        eyes[1].push_back({static_cast<float>(960 + offset), 250, 40, 1, !blink, 0});
    }
    const AnalysisResult result = AnalyseEyeFrames(eyes, kFps, 1280, 480, AnalysisSettings{});
    const double truth = radius * std::numbers::pi / 180;
    // Without a calibration, the scale comes from the 40 px pupil and misses the true 2.62 px a
    // degree by more than 10 %.
    QVERIFY(std::abs(result.eyes[0].pxPerDegree - truth) > 0.1 * truth);  // not known before

    // Frame 75 (2.5 s) lies in the left fixation and frame 225 (7.5 s) in the right one; the
    // targets are 20 degrees apart.
    const double ppd = CalibrationFromMarks(result, 75, 225, 20);
    QVERIFY2(std::abs(ppd - truth) < 0.01 * truth, qPrintable(QString::number(ppd)));
    // The marks' order does not matter; a mark on a blink or twice on one fixation gives none.
    QVERIFY(std::abs(CalibrationFromMarks(result, 225, 75, 20) - ppd) < 1e-9);
    QCOMPARE(CalibrationFromMarks(result, 5, 225, 20), 0.0);
    // Frames 75 and 90 both fall in the first fixation.
    QCOMPARE(CalibrationFromMarks(result, 75, 90, 20), 0.0);

    TestFolder folder;
    AnalysisSettings settings = LoadAnalysisSettings(folder.Path());
    settings.calibrationPxPerDegree = ppd;
    QCOMPARE(SaveAnalysisSettings(folder.Path(), settings), std::string());
    const AnalysisSettings loaded = LoadAnalysisSettings(folder.Path());
    QVERIFY(std::abs(loaded.calibrationPxPerDegree - ppd) < 1e-6 * ppd);
    // Re-analysis with the loaded calibration must keep the frames and switch every eye to the
    // calibrated scale.
    const AnalysisResult calibrated = Reanalysed(result, loaded);
    QCOMPARE(calibrated.frameCount, result.frameCount);
    for (const EyeAnalysis& eye : calibrated.eyes) {
        QCOMPARE(eye.scaleSource, ScaleSource::Calibration);
        QCOMPARE(eye.pxPerDegree, loaded.calibrationPxPerDegree);
        // The fixations now lie 20° apart (from the eye's median place, one of them).
        const EyeAngles left = AnglesOf(eye, eye.frames[75]);
        const EyeAngles right = AnglesOf(eye, eye.frames[225]);
        QVERIFY2(std::abs(right.horizontalDeg - left.horizontalDeg - 20) < 0.5,
                 qPrintable(QString::number(right.horizontalDeg - left.horizontalDeg)));
    }
}

void TestNystagmus::eyesKeepTheirPlace() {
    auto seen = [](std::initializer_list<double> xs) {
        PupilFrameResult r;
        for (double x : xs) {
            PupilObservation o;
            o.visible = true;
            o.centre = {x, 100};
            o.diameter = 20;
            o.confidence = 0.9;
            r.eyes.push_back(o);
        }
        return r;
    };
    // Two eyes; then only the right one is found; then none; then only the left one.
    const std::vector<PupilFrameResult> frames{seen({150, 480}), seen({470}), seen({}),
                                               seen({160})};
    // The lone pupils at 470 and 160 must land in the slots of the eyes first seen at 480 and 150.
    // Frames with fewer pupils still give an entry, hidden, for each eye.
    const auto eyes = AssignEyes(frames, 640);
    QCOMPARE(eyes.size(), std::size_t{2});
    QVERIFY(eyes[0][0].visible && eyes[1][0].visible);
    QVERIFY(!eyes[0][1].visible && eyes[1][1].visible && eyes[1][1].x == 470.0F);
    QVERIFY(!eyes[0][2].visible && !eyes[1][2].visible);
    QVERIFY(eyes[0][3].visible && !eyes[1][3].visible && eyes[0][3].x == 160.0F);

    // Nothing found anywhere still gives one eye, never seen.
    const auto none = AssignEyes({PupilFrameResult{}, PupilFrameResult{}}, 640);
    QCOMPARE(none.size(), std::size_t{1});
    QVERIFY(!none[0][0].visible && none[0][0].confidence == 0.0F);
}

namespace {
// A 30 s left-beating trace given to both eyes, with the calibration set so the scale comes from
// it. The source fields are filled in so the cache round trip has metadata to carry.
AnalysisResult SyntheticResult() {
    SyntheticCase c;
    c.seconds = 30;
    c.fast = BeatDirection::Left;
    const Synthetic s = MakeNystagmus(c);
    std::vector<EyeFrame> frames;
    for (const EyeSample& e : s.trace)
        frames.push_back({static_cast<float>(e.x), static_cast<float>(e.y), 40.0F, 0.9F, e.visible,
                          e.visible ? 100.0F + static_cast<float>(frames.size() % 3) : 0.0F});
    AnalysisSettings settings;
    settings.calibrationPxPerDegree = c.pxPerDegree;
    AnalysisResult r = AnalyseEyeFrames({frames, frames}, c.fps, 640, 480, settings);
    r.sourceName = "2026121710304512345678.wmv";
    r.sourceSize = 123456789;
    r.sourceModified = 1'800'000'000;
    return r;
}
}  // namespace

void TestNystagmus::cacheRoundTrip() {
    const AnalysisResult r = SyntheticResult();
    QVERIFY(!r.eyes[0].nystagmus.beats.empty());
    QCOMPARE(r.eyes[0].nystagmus.overall.direction, BeatDirection::Left);
    const QByteArray bytes = SerializeAnalysis(r);
    AnalysisResult back;
    QString error;
    QVERIFY2(DeserializeAnalysis(bytes, back, &error), qPrintable(error));
    // Serialising the read-back result must reproduce the same bytes, so every field written is
    // also read.
    QCOMPARE(SerializeAnalysis(back), bytes);
    QCOMPARE(back.sourceName, r.sourceName);
    QCOMPARE(back.sourceSize, r.sourceSize);
    QCOMPARE(back.frameCount, r.frameCount);
    QCOMPARE(back.eyes.size(), std::size_t{2});
    QCOMPARE(back.eyes[1].nystagmus.beats.size(), r.eyes[1].nystagmus.beats.size());
    QCOMPARE(back.eyes[1].nystagmus.overall.spvDegS, r.eyes[1].nystagmus.overall.spvDegS);
    QCOMPARE(back.eyes[0].scaleSource, ScaleSource::Calibration);
    // The iris measured in the frames travels with them, and its median with the eye.
    QVERIFY(r.eyes[0].irisDiameter >= 100 && r.eyes[0].irisDiameter <= 102);
    QCOMPARE(back.eyes[0].irisDiameter, r.eyes[0].irisDiameter);
    QCOMPARE(back.eyes[0].frames[1].irisDiameter, r.eyes[0].frames[1].irisDiameter);

    // Degrees from the eye's middle: 30° puts the pupil half the rotation radius aside.
    const EyeAnalysis& eye = back.eyes[0];
    // Rotation radius = pixels a degree × 180/π. Half of it aside gives asin(0.5) = 30 degrees,
    // negative to the left.
    const double radius = eye.pxPerDegree * 180 / std::numbers::pi;
    EyeFrame f;
    f.x = static_cast<float>(eye.originX - radius / 2);
    f.y = static_cast<float>(eye.originY);
    const EyeAngles angles = AnglesOf(eye, f);
    QVERIFY(std::abs(angles.horizontalDeg + 30) < 1e-3);
    QVERIFY(std::abs(angles.verticalDeg) < 1e-9);
}

void TestNystagmus::damagedCacheIsRefused() {
    const QByteArray bytes = SerializeAnalysis(SyntheticResult());
    AnalysisResult out;
    // A sentinel value shows whether a refused read wrote anything into the result.
    out.frameCount = -5;
    // Every cut short copy is refused and leaves the value as it was.
    for (qsizetype n = 0; n < bytes.size(); n += std::max<qsizetype>(1, bytes.size() / 997)) {
        QVERIFY(!DeserializeAnalysis(bytes.left(n), out));
        QCOMPARE(out.frameCount, -5);
    }
    QString error;
    QByteArray otherVersion = bytes;
    // Raising the byte at offset 7 must trigger the version error.
    otherVersion[7] = static_cast<char>(kAnalysisCacheVersion + 1);
    QVERIFY(!DeserializeAnalysis(otherVersion, out, &error));
    QVERIFY(error.contains("version"));
    // One extra trailing byte must be refused, as must a different four-byte start.
    QVERIFY(!DeserializeAnalysis(bytes + QByteArray(1, '\0'), out));
    QVERIFY(!DeserializeAnalysis(QByteArray("KVEB") + bytes.mid(4), out));

    // A beat that points past the frames.
    AnalysisResult bad = SyntheticResult();
    // A beat ending three frames past the recording must be caught by the reader's consistency
    // check, not only by length checks.
    bad.eyes[0].nystagmus.beats[0].fastLast = bad.frameCount + 3;
    QVERIFY(!DeserializeAnalysis(SerializeAnalysis(bad), out, &error));
    QVERIFY(error.contains("inconsistent"));
}

// Runs the slots without a GUI application.
QTEST_GUILESS_MAIN(TestNystagmus)
#include "tst_nystagmus.moc"
