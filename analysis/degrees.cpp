// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/degrees.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// Sorts v in place, so the caller's vector is reordered; an even count averages the two middle
// values. For example, {1, 4, 2, 3} sorts to {1, 2, 3, 4} and gives 2.5. v must not be empty,
// which FixationPosition checks first.
double MedianOf(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}
}  // namespace

double RotationRadiusPx(double irisDiameterPx) {
    // Scales the iris by 12 / 11.7, so a 117 px iris gives a 120 px rotation radius; zero or a
    // negative diameter gives 0, which every caller below treats as "no scale".
    return irisDiameterPx > 0 ? irisDiameterPx / kIrisDiameterMm * kPupilRotationRadiusMm : 0;
}

double PixelsPerDegreeFromIris(double irisDiameterPx) {
    // Radius over 180 / pi is R * pi / 180: a 120 px radius gives about 2.09 px a degree.
    return RotationRadiusPx(irisDiameterPx) / kRadToDeg;
}

double IrisDiameterFromPupil(double pupilDiameterPx, double irisToPupilRatio) {
    const double ratio = irisToPupilRatio > 0 ? irisToPupilRatio : kDefaultIrisToPupilRatio;
    return pupilDiameterPx > 0 ? pupilDiameterPx * ratio : 0;
}

double OffsetToDegrees(double offsetPx, double rotationRadiusPx) {
    if (rotationRadiusPx <= 0)
        return 0;
    return std::asin(std::clamp(offsetPx / rotationRadiusPx, -1.0, 1.0)) * kRadToDeg;
}

double PixelsPerDegreeFromFixations(double ax, double ay, double bx, double by, double angleDeg) {
    const double distance = std::hypot(bx - ax, by - ay);
    // Half the angle in radians; 180 degrees or more (half at or past pi / 2) is refused, since
    // sin no longer grows there.
    const double half = std::abs(angleDeg) / 2 / kRadToDeg;
    if (distance <= 0 || half <= 0 || half >= std::numbers::pi / 2)
        return 0;
    // Targets at +-angle/2 put the pupil 2 R sin(angle / 2) apart.
    const double radius = distance / (2 * std::sin(half));
    // Example: fixations 20 px apart for targets 10 degrees apart give half = 5 degrees and sin
    // 0.0872, so the radius is 114.7 px and the result is about 2.0 px a degree.
    return radius / kRadToDeg;
}

bool FixationPosition(const std::vector<EyeSample>& trace, double fromS, double toS, double& x,
                      double& y) {
    std::vector<double> xs, ys;
    for (const EyeSample& s : trace)
        if (s.visible && s.t >= fromS && s.t <= toS)
            xs.push_back(s.x), ys.push_back(s.y);
    if (xs.empty())
        return false;
    x = MedianOf(xs);
    y = MedianOf(ys);
    return true;
}
