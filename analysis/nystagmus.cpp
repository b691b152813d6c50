// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/nystagmus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The scale from the median absolute deviation to the standard deviation of normal noise.
constexpr double kMadToSigma = 1.4826;
// A slow phase longer than this before a fast phase is fitted over its last part only: the SPV
// is the drift that led into the beat, not the whole quiet stretch before it.
constexpr double kMaxSlowPhaseS = 2.0;
// Theil-Sen over more points than this uses a spread subset of the pairs.
constexpr std::size_t kMaxTheilSenPoints = 200;

// Reorders values in place and gives NaN when empty. For an even count it takes the mean of the
// two middles: {4, 1, 3, 2} puts 3 at index 2, the largest below it is 2, giving 2.5.
double Median(std::vector<double>& values) {
    if (values.empty())
        return kNaN;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

// The running median of the valid values over [i - half, i + half].
std::vector<double> RunningMedian(const std::vector<double>& values, int half) {
    // The window is clipped at both ends and skips NaN. A window holding only NaN yields NaN. The
    // cost is the trace's length times the window.
    const int n = static_cast<int>(values.size());
    std::vector<double> out(values.size(), kNaN);
    std::vector<double> span;
    for (int i = 0; i < n; ++i) {
        span.clear();
        for (int k = std::max(0, i - half); k <= std::min(n - 1, i + half); ++k)
            if (!std::isnan(values[static_cast<std::size_t>(k)]))
                span.push_back(values[static_cast<std::size_t>(k)]);
        out[static_cast<std::size_t>(i)] = Median(span);
    }
    return out;
}

// Picture coordinates: dy > 0 is down. A tie in size counts as horizontal.
BeatDirection DirectionOf(double dx, double dy) {
    if (dx == 0 && dy == 0)
        return BeatDirection::None;
    if (std::abs(dx) >= std::abs(dy))
        return dx > 0 ? BeatDirection::Right : BeatDirection::Left;
    return dy > 0 ? BeatDirection::Down : BeatDirection::Up;
}

bool IsHorizontal(BeatDirection d) {
    return d == BeatDirection::Right || d == BeatDirection::Left;
}

}  // namespace

// None gives an empty code.
const char* PictureDirectionCode(BeatDirection direction) {
    switch (direction) {
        case BeatDirection::Right:
            return "R";
        case BeatDirection::Left:
            return "L";
        case BeatDirection::Up:
            return "U";
        case BeatDirection::Down:
            return "D";
        case BeatDirection::None:
            break;
    }
    return "";
}

// The unmirrored picture swaps left and right for the patient. Up and down never change.
BeatDirection PatientDirection(BeatDirection picture, bool mirrored) {
    if (mirrored)
        return picture;
    if (picture == BeatDirection::Right)
        return BeatDirection::Left;
    if (picture == BeatDirection::Left)
        return BeatDirection::Right;
    return picture;
}

std::string ClinicalBeatName(BeatDirection picture, bool mirrored) {
    switch (PatientDirection(picture, mirrored)) {
        case BeatDirection::Right:
            return "R-beating";
        case BeatDirection::Left:
            return "L-beating";
        case BeatDirection::Up:
            return "up-beating";
        case BeatDirection::Down:
            return "down-beating";
        case BeatDirection::None:
            break;
    }
    return "";
}

// Quadratic Savitzky-Golay first derivative, normalised by 2 times the sum of k squared. With h =
// 2 the norm is 10, and a steady 1 px per frame sums to 2 + 1 + 1 + 2 = 10, giving 1 px per frame
// times fps. The first and last h entries stay NaN, and so does any frame whose window holds a
// frame not visible.
std::vector<double> SmoothedVelocity(const std::vector<double>& position,
                                     const std::vector<bool>& visible, double fps, int halfWindow) {
    const int n = static_cast<int>(position.size());
    const int h = std::max(1, halfWindow);
    // The quadratic Savitzky-Golay first derivative has the weights k / sum(k^2).
    double norm = 0;
    for (int k = 1; k <= h; ++k)
        norm += 2.0 * k * k;
    std::vector<double> v(position.size(), kNaN);
    for (int i = h; i < n - h; ++i) {
        double sum = 0;
        bool ok = true;
        for (int k = -h; k <= h && ok; ++k) {
            const auto j = static_cast<std::size_t>(i + k);
            ok = visible[j];
            sum += k * position[j];
        }
        if (ok)
            v[static_cast<std::size_t>(i)] = sum / norm * fps;
    }
    return v;
}

// Median of pairwise slopes, so a few bad points barely move it. From 450 points the stride is 3,
// which keeps 150 points and about 11000 pairs. Pairs with dt <= 0 are skipped, and no slope at
// all gives 0.
double TheilSenSlope(const std::vector<double>& t, const std::vector<double>& v) {
    const std::size_t n = std::min(t.size(), v.size());
    if (n < 2)
        return 0;
    const std::size_t stride = (n + kMaxTheilSenPoints - 1) / kMaxTheilSenPoints;
    std::vector<double> slopes;
    slopes.reserve((n / stride) * (n / stride) / 2 + 1);
    for (std::size_t i = 0; i < n; i += stride)
        for (std::size_t j = i + stride; j < n; j += stride) {
            const double dt = t[j] - t[i];
            if (dt > 0)
                slopes.push_back((v[j] - v[i]) / dt);
        }
    const double m = Median(slopes);
    return std::isnan(m) ? 0 : m;
}

// Velocity less its running median baseline gives a residual; its noise is estimated from a pooled
// MAD. Runs above a threshold are widened and merged, then kept only when not near a gap, sharp
// enough in acceleration and large enough in net movement.
std::vector<FastPhase> DetectFastPhases(const std::vector<EyeSample>& trace, double fps,
                                        const std::vector<double>& vx,
                                        const std::vector<double>& vy,
                                        const NystagmusOptions& options) {
    const int n = static_cast<int>(trace.size());
    std::vector<FastPhase> out;
    if (n < 3 || fps <= 0)
        return out;
    // Without a scale the degree thresholds are read as pixels.
    const double ppd = options.pxPerDegree > 0 ? options.pxPerDegree : 1.0;
    const int half = std::max(1, static_cast<int>(std::lround(options.baselineWindowS * fps / 2)));
    const std::vector<double> bx = RunningMedian(vx, half);
    const std::vector<double> by = RunningMedian(vy, half);

    std::vector<double> rx(trace.size(), kNaN), ry(trace.size(), kNaN), speed(trace.size(), kNaN);
    std::vector<double> deviations;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (std::isnan(vx[i]) || std::isnan(vy[i]))
            continue;
        // The residual takes the slow drift out, so only sudden departures from it stand out.
        rx[i] = vx[i] - bx[i];
        ry[i] = vy[i] - by[i];
        speed[i] = std::hypot(rx[i], ry[i]);
        deviations.push_back(std::abs(rx[i]));
        deviations.push_back(std::abs(ry[i]));
    }
    // x and y deviations are pooled. NaN here means no frame had a velocity.
    const double sigma = kMadToSigma * Median(deviations);
    if (std::isnan(sigma))
        return out;
    // For example, a floor of 20 deg/s at 10 px per degree gives 200 px/s, while a sigma of 30
    // with a factor of 5 gives 150, so the threshold is 200.
    const double threshold = std::max(options.minFastPhaseDegS * ppd, options.noiseFactor * sigma);

    // A fast phase starts sharply: it reaches the threshold within the rise time (or the velocity
    // filter's span, when that is longer), where a drift that speeds up takes far longer.
    const int velocityHalf =
        std::max(1, static_cast<int>(std::lround(options.velocityHalfWindowS * fps)));
    // At 100 fps a half window of 2 spans 5 frames, which is 0.05 s, the shortest rise allowed.
    const double riseS = std::max(options.maxFastPhaseRiseS, (2.0 * velocityHalf + 1) / fps);
    const double accelThreshold = std::max(options.minFastPhaseAccelDegS2 * ppd, threshold / riseS);
    std::vector<double> accel(trace.size(), kNaN);
    for (std::size_t i = 1; i < trace.size(); ++i)
        if (!std::isnan(rx[i]) && !std::isnan(rx[i - 1]))
            accel[i] = std::hypot(rx[i] - rx[i - 1], ry[i] - ry[i - 1]) * fps;

    // Runs above the threshold, widened while above half of it (the fast phase's flanks).
    std::vector<FastPhase> runs;
    for (int i = 0; i < n; ++i) {
        if (!(speed[static_cast<std::size_t>(i)] > threshold))
            continue;
        int first = i;
        int last = i;
        while (last + 1 < n && speed[static_cast<std::size_t>(last + 1)] > threshold / 2)
            ++last;
        while (first - 1 >= 0 && speed[static_cast<std::size_t>(first - 1)] > threshold / 2)
            --first;
        // A run whose widened start reaches back into the previous run replaces that run, keeping
        // its start.
        if (!runs.empty() && first <= runs.back().last)
            first = runs.back().first, runs.pop_back();
        runs.push_back({first, last, 0, 0, 0});
        // Continues after the run, so one movement is not found twice.
        i = last;
    }
    // Fast phases closer than the minimum gap are one movement.
    std::vector<FastPhase> merged;
    for (const FastPhase& run : runs) {
        // The 1e-9 keeps a gap exactly equal to the minimum apart, despite rounding in the times.
        if (!merged.empty() && trace[static_cast<std::size_t>(run.first)].t -
                                       trace[static_cast<std::size_t>(merged.back().last)].t <
                                   options.minFastPhaseGapS - 1e-9)
            merged.back().last = run.last;
        else
            merged.push_back(run);
    }

    // The 1e-9 stops a product like 3.0000000004 frames from becoming 4.
    const int guard = static_cast<int>(std::ceil(options.blinkGuardS * fps - 1e-9));
    for (FastPhase f : merged) {
        bool nearGap = false;
        for (int k = std::max(0, f.first - guard); k <= std::min(n - 1, f.last + guard); ++k)
            nearGap = nearGap || !trace[static_cast<std::size_t>(k)].visible;
        bool hasGapInside = false;
        for (int k = f.first; k <= f.last; ++k)
            hasGapInside = hasGapInside || std::isnan(speed[static_cast<std::size_t>(k)]);
        if (nearGap || hasGapInside)
            continue;
        double peakAccel = 0;
        // accel[k] is the change into frame k, so the frame after the run is included, and frame 0
        // has none.
        for (int k = std::max(1, f.first); k <= std::min(n - 1, f.last + 1); ++k)
            if (!std::isnan(accel[static_cast<std::size_t>(k)]))
                peakAccel = std::max(peakAccel, accel[static_cast<std::size_t>(k)]);
        if (peakAccel < accelThreshold)
            continue;
        const EyeSample& a = trace[static_cast<std::size_t>(f.first)];
        const EyeSample& b = trace[static_cast<std::size_t>(f.last)];
        // The net movement less the slow drift the fast phase rides on.
        const double span = b.t - a.t;
        // The baseline at the run's start, times its duration, is the drift taken off the net
        // movement.
        f.dxPx = (b.x - a.x) - bx[static_cast<std::size_t>(f.first)] * span;
        f.dyPx = (b.y - a.y) - by[static_cast<std::size_t>(f.first)] * span;
        if (std::hypot(f.dxPx, f.dyPx) < options.minFastPhaseAmplitudeDeg * ppd)
            continue;
        for (int k = f.first; k <= f.last; ++k)
            f.peakSpeedPxS = std::max(f.peakSpeedPxS, speed[static_cast<std::size_t>(k)]);
        out.push_back(f);
    }
    return out;
}

// The direction with the most beats wins, and a tie keeps the earlier of Right, Left, Up, Down.
// The horizontal and vertical figures are signed medians in deg/s over all beats of that axis,
// whatever the dominant direction.
SpvFigure SummariseBeats(const std::vector<Beat>& beats, double pxPerDegree) {
    SpvFigure figure;
    figure.beats = static_cast<int>(beats.size());
    if (beats.empty())
        return figure;
    const double ppd = pxPerDegree > 0 ? pxPerDegree : 1.0;
    constexpr std::array kDirections{BeatDirection::Right, BeatDirection::Left, BeatDirection::Up,
                                     BeatDirection::Down};
    int best = 0;
    for (BeatDirection d : kDirections) {
        const int count = static_cast<int>(std::count_if(
            beats.begin(), beats.end(), [d](const Beat& b) { return b.direction == d; }));
        if (count > best)
            best = count, figure.direction = d;
    }
    std::vector<double> sx, sy, sd, h, v;
    for (const Beat& b : beats) {
        if (b.direction == figure.direction) {
            sx.push_back(b.spvXPxS);
            sy.push_back(b.spvYPxS);
            sd.push_back(b.spvDegS);
        }
        if (IsHorizontal(b.direction))
            h.push_back(b.spvXPxS / ppd);
        else if (b.direction != BeatDirection::None)
            v.push_back(b.spvYPxS / ppd);
    }
    figure.spvXPxS = Median(sx);
    figure.spvYPxS = Median(sy);
    figure.spvDegS = Median(sd);
    figure.horizontalBeats = static_cast<int>(h.size());
    figure.horizontalDegS = h.empty() ? 0 : Median(h);
    figure.verticalBeats = static_cast<int>(v.size());
    figure.verticalDegS = v.empty() ? 0 : Median(v);
    return figure;
}

EyeNystagmus AnalyseNystagmus(const std::vector<EyeSample>& trace, double fps,
                              const NystagmusOptions& options) {
    EyeNystagmus result;
    const std::size_t n = trace.size();
    if (fps <= 0)
        return result;
    std::vector<double> xs(n), ys(n);
    std::vector<bool> visible(n);
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = trace[i].x;
        ys[i] = trace[i].y;
        visible[i] = trace[i].visible;
    }
    // The velocity half window is rounded to frames and is at least 1.
    const int half = std::max(1, static_cast<int>(std::lround(options.velocityHalfWindowS * fps)));
    result.vx = SmoothedVelocity(xs, visible, fps, half);
    result.vy = SmoothedVelocity(ys, visible, fps, half);
    result.fastPhases = DetectFastPhases(trace, fps, result.vx, result.vy, options);

    const double ppd = options.pxPerDegree > 0 ? options.pxPerDegree : 1.0;
    // A slow phase never reaches back before the previous fast phase's last frame.
    int previousEnd = 0;
    std::vector<double> ts, px, py;
    for (const FastPhase& f : result.fastPhases) {
        // The slow phase: the last unbroken visible run between the previous fast phase and this.
        int last = f.first;
        int first = last;
        while (first - 1 >= previousEnd && trace[static_cast<std::size_t>(first - 1)].visible &&
               trace[static_cast<std::size_t>(last)].t -
                       trace[static_cast<std::size_t>(first - 1)].t <=
                   kMaxSlowPhaseS)
            --first;
        previousEnd = f.last;
        // The frames at either end may carry part of a fast phase.
        if (last - first + 1 >= 2 * options.minSlowPhaseSamples)
            ++first, --last;
        if (last - first + 1 < options.minSlowPhaseSamples)
            continue;
        ts.clear(), px.clear(), py.clear();
        for (int k = first; k <= last; ++k) {
            const EyeSample& s = trace[static_cast<std::size_t>(k)];
            ts.push_back(s.t), px.push_back(s.x), py.push_back(s.y);
        }
        Beat beat;
        beat.slowFirst = first;
        beat.slowLast = last;
        beat.fastFirst = f.first;
        beat.fastLast = f.last;
        beat.startS = trace[static_cast<std::size_t>(first)].t;
        beat.endS = trace[static_cast<std::size_t>(f.last)].t;
        beat.direction = DirectionOf(f.dxPx, f.dyPx);
        beat.spvXPxS = TheilSenSlope(ts, px);
        beat.spvYPxS = TheilSenSlope(ts, py);
        const bool horizontal = IsHorizontal(beat.direction);
        const double along = horizontal ? beat.spvXPxS : beat.spvYPxS;
        const double fastAlong = horizontal ? f.dxPx : f.dyPx;
        // A jump after a drift the same way, or after none, is a saccade, not a nystagmus beat.
        if (along * fastAlong >= 0)
            continue;
        beat.spvDegS = std::abs(along) / ppd;
        result.beats.push_back(beat);
    }

    // The last frame's own duration is counted: 300 frames at 30 fps end at 9.967 s plus 1/30,
    // which is 10 s, making one window of 10 s rather than two.
    const double duration = n == 0 ? 0 : trace.back().t + 1.0 / fps;
    const double windowS = options.windowS > 0 ? options.windowS : 10.0;
    const auto windows = static_cast<std::size_t>(std::ceil(duration / windowS - 1e-9));
    std::vector<std::vector<Beat>> perWindow(windows);
    for (const Beat& b : result.beats) {
        const auto w =
            static_cast<std::size_t>(trace[static_cast<std::size_t>(b.fastFirst)].t / windowS);
        if (w < windows)
            perWindow[w].push_back(b);
    }
    for (std::size_t w = 0; w < windows; ++w)
        result.windows.push_back({static_cast<double>(w) * windowS,
                                  std::min(duration, static_cast<double>(w + 1) * windowS),
                                  SummariseBeats(perWindow[w], ppd)});
    result.overall = SummariseBeats(result.beats, ppd);
    return result;
}
