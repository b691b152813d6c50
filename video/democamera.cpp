// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/democamera.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "settings/settings.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// Drawing positions carry four fractional bits, so the pupil glides instead of stepping.
constexpr int kShift = 4;
constexpr double kSubpixel = 1 << kShift;

// Grey levels of an infrared picture: the pupil absorbs, the sclera and the skin reflect, the
// illuminator's spots on the cornea saturate.
constexpr int kLimbus = 65;
constexpr int kLashes = 45;
constexpr int kGlint = 255;
constexpr double kAntiAliasSpread = 0.55;  // pixels

cv::Point Fixed(cv::Point2d p) {
    return {static_cast<int>(std::lround(p.x * kSubpixel)),
            static_cast<int>(std::lround(p.y * kSubpixel))};
}

int Px(double length) {
    return std::max(1, static_cast<int>(std::lround(length)));
}

// The lids as curves over the eye's width: pointed at the corners like a real eye, not an
// ellipse. x runs from -1 to 1; the result is the distance from the centre line, upwards for
// the upper lid.
double UpperLid(double x) {
    return std::pow(std::max(0.0, 1.0 - x * x), 0.75);
}
double LowerLid(double x) {
    return std::pow(std::max(0.0, 1.0 - x * x), 0.9);
}
}  // namespace

double DemoEyePositionDegrees(double seconds) {
    double phase = std::fmod(seconds, kDemoBeatSeconds);
    if (phase < 0)
        phase += kDemoBeatSeconds;
    const double half = kDemoBeatDegrees / 2;
    if (phase < kDemoSlowPhaseSeconds)
        return half - kDemoBeatDegrees * phase / kDemoSlowPhaseSeconds;
    return -half + kDemoBeatDegrees * (phase - kDemoSlowPhaseSeconds) / kDemoQuickPhaseSeconds;
}

namespace {
// A jerk nystagmus along one axis: amplitude degrees from end to end, the slow phase towards
// the negative side. Returns the position and sets the slow phase's speed (0 in a quick phase).
double Jerk(double seconds, double slowSeconds, double quickSeconds, double amplitude,
            double* slowSpeed, bool* quick) {
    double phase = std::fmod(seconds, slowSeconds + quickSeconds);
    if (phase < 0)
        phase += slowSeconds + quickSeconds;
    if (phase < slowSeconds) {
        *slowSpeed = -amplitude / slowSeconds;
        *quick = false;
        return amplitude / 2 - amplitude * phase / slowSeconds;
    }
    *slowSpeed = 0;
    *quick = true;
    return -amplitude / 2 + amplitude * (phase - slowSeconds) / quickSeconds;
}

// Blinks: the lid falls in 100 ms, stays shut 80 ms and rises in 150 ms, every 3.3 s.
double BlinkClosure(double seconds) {
    constexpr double kEvery = 3.3;
    constexpr double kFirst = 1.5;
    constexpr double kFall = 0.10;
    constexpr double kShut = 0.08;
    constexpr double kRise = 0.15;
    double t = std::fmod(seconds - kFirst, kEvery);
    if (t < 0)
        t += kEvery;
    if (t < kFall)
        return t / kFall;
    if (t < kFall + kShut)
        return 1.0;
    if (t < kFall + kShut + kRise)
        return 1.0 - (t - kFall - kShut) / kRise;
    return 0.0;
}
}  // namespace

DemoEyePose DemoEyePoseAt(DemoScenario scenario, double seconds) {
    DemoEyePose pose;
    // The pupil breathes a little (hippus).
    const double hippus = 1 + 0.06 * std::sin(2 * kPi * seconds / 3.7);
    pose.pupilDiameterMm = kDemoPupilDiameterMm * hippus;
    if (scenario == DemoScenario::Nystagmus) {
        pose.horizontalDegrees = DemoEyePositionDegrees(seconds);
        pose.quickPhase = std::fmod(std::fmod(seconds, kDemoBeatSeconds) + kDemoBeatSeconds,
                                    kDemoBeatSeconds) >= kDemoSlowPhaseSeconds;
        pose.slowPhaseDegreesPerSecond = {
            pose.quickPhase ? 0.0 : -kDemoBeatDegrees / kDemoSlowPhaseSeconds, 0.0};
        return pose;
    }
    double t = std::fmod(seconds, kDemoTrialSeconds);
    if (t < 0)
        t += kDemoTrialSeconds;
    double speed = 0;
    bool quick = false;
    if (t < 10) {
        pose.horizontalDegrees = Jerk(t, kDemoSlowPhaseSeconds, kDemoQuickPhaseSeconds,
                                      kDemoBeatDegrees, &speed, &quick);
        pose.slowPhaseDegreesPerSecond = {speed, 0};
    } else if (t < 20) {
        // Up-beating: the eye drifts down at 6 degrees a second and jerks back up.
        pose.verticalDegrees = Jerk(t - 10, 1.0, 0.06, 6.0, &speed, &quick);
        pose.slowPhaseDegreesPerSecond = {0, speed};
    } else if (t < 30) {
        // Looking down and to the right; the slow phase drifts right at 5 degrees a second.
        pose.horizontalDegrees = 25 - Jerk(t - 20, 0.8, 0.05, 4.0, &speed, &quick);
        pose.verticalDegrees = -12;
        pose.slowPhaseDegreesPerSecond = {-speed, 0};
        // The pupil widens from 3 mm to 6.5 mm and narrows again.
        pose.pupilDiameterMm = 4.75 - 1.75 * std::cos(2 * kPi * (t - 20) / 10);
    } else {
        pose.horizontalDegrees = Jerk(t - 30, kDemoSlowPhaseSeconds, kDemoQuickPhaseSeconds,
                                      kDemoBeatDegrees, &speed, &quick);
        pose.slowPhaseDegreesPerSecond = {speed, 0};
        // The lid sinks over 3 s, stays 4 s, and rises over 3 s.
        const double u = t - 30;
        const double droop = std::clamp(std::min(u / 3.0, (10.0 - u) / 3.0), 0.0, 1.0);
        pose.lidClosure = 0.56 * droop;
    }
    pose.quickPhase = quick;
    pose.lidClosure = std::max(pose.lidClosure, BlinkClosure(seconds));
    // Cycles of unrelated lengths, so that every gaze and lid meets every light.
    pose.pupilGrey = static_cast<int>(std::lround(25 - 7 * std::cos(2 * kPi * seconds / 17.0)));
    pose.irisGrey = static_cast<int>(std::lround(95 + 10 * std::cos(2 * kPi * seconds / 11.0)));
    pose.glintShift = {18 * std::sin(2 * kPi * seconds / 9.3),
                       20 * std::sin(2 * kPi * seconds / 7.1 + 1)};
    return pose;
}

// One eye, drawn in its own part of the picture.
class DemoEyePainter::Eye {
public:
    Eye(cv::Size size, cv::Point offset, int index);

    DemoPupilTruth Truth(const DemoEyePose& pose) const;
    void Paint(cv::Mat& frame, const DemoEyePose& pose) const;
    double PixelsPerDegree() const { return m_rotationRadius * kPi / 180.0; }
    const cv::Mat& Background() const { return m_background; }

private:
    cv::Point2d Pupil(const DemoEyePose& pose) const;
    // The lid's lower edge at column x (in the eye's own pixels) for a closure.
    double LidEdge(double x, double closure) const;
    double LowerEdge(double x) const;

    cv::Size m_size;
    cv::Point m_offset;  // of the eye's part in the whole picture
    int m_index;
    double m_scale;        // 1 at 640 x 480
    cv::Point2d m_centre;  // of the eye opening, and of the pupil looking straight ahead
    double m_irisRadius;
    double m_rotationRadius;  // pixels from the pupil to the centre the eye turns about
    double m_pixelsPerMm;
    double m_halfWidth;  // of the opening
    double m_upperHeight;
    double m_lowerHeight;
    cv::Mat m_background;  // skin, lids, lashes and the white of the eye (grey)
    cv::Mat m_skin;        // the closed lid's skin (grey)
    cv::Mat m_opening;     // 8-bit mask: where the eyeball shows between the lids
};

DemoEyePainter::Eye::Eye(cv::Size size, cv::Point offset, int index)
    : m_size(size), m_offset(offset), m_index(index) {
    const int w = size.width;
    const int h = size.height;
    m_scale = std::min(w / 640.0, h / 480.0);
    const double s = m_scale;
    m_centre = {w / 2.0, h / 2.0};
    m_irisRadius = 80 * s;
    m_pixelsPerMm = 2 * m_irisRadius / kDemoIrisDiameterMm;
    m_rotationRadius = kDemoRotationRadiusMm * m_pixelsPerMm;

    // Skin, lit by the goggles' illuminator from the middle and darker towards the corners.
    cv::Mat grey(size, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        auto* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < w; ++x) {
            const double dx = (x - m_centre.x) / (w / 2.0);
            const double dy = (y - m_centre.y) / (h / 2.0);
            const double d2 = std::min(dx * dx + dy * dy, 1.5);
            row[x] = cv::saturate_cast<std::uint8_t>(145 - 70 * d2 / 1.5);
        }
    }
    // The fold of the upper lid throws a soft shadow.
    // The lids cover the top and bottom of the iris a little, as in a relaxed gaze.
    const double a = 210 * s;
    const double hu = 72 * s;
    const double hl = 64 * s;
    m_halfWidth = a;
    m_upperHeight = hu;
    m_lowerHeight = hl;
    cv::ellipse(grey, Fixed(m_centre + cv::Point2d(0, -0.1 * hu)),
                cv::Size(Px(a * 1.1 * kSubpixel), Px(hu * 1.9 * kSubpixel)), 0, 195, 345,
                cv::Scalar(100), Px(16 * s), cv::LINE_AA, kShift);
    const int blur = 2 * Px(6 * s) + 1;
    cv::GaussianBlur(grey, grey, cv::Size(blur, blur), 0);
    // A fixed grain, as an image sensor has.
    cv::Mat grain(size, CV_16SC1);
    cv::RNG rng(20250425 + index);
    rng.fill(grain, cv::RNG::NORMAL, 0, 3);
    cv::Mat grey16;
    grey.convertTo(grey16, CV_16SC1);
    grey16 += grain;
    grey16.convertTo(grey, CV_8UC1);
    m_skin = grey.clone();

    // The opening between the lids.
    constexpr int kLidPoints = 64;
    std::vector<cv::Point> upper;
    std::vector<cv::Point> lower;
    for (int i = 0; i <= kLidPoints; ++i) {
        const double x = -1.0 + 2.0 * i / kLidPoints;
        upper.push_back(Fixed(m_centre + cv::Point2d(a * x, -hu * UpperLid(x))));
        lower.push_back(Fixed(m_centre + cv::Point2d(a * x, hl * LowerLid(x))));
    }
    std::vector<cv::Point> outline = upper;
    outline.insert(outline.end(), lower.rbegin(), lower.rend());
    m_opening = cv::Mat::zeros(size, CV_8UC1);
    cv::fillPoly(m_opening, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255),
                 cv::LINE_8, kShift);

    // The white of the eye: darker towards the corners and under the upper lid's rim.
    for (int y = 0; y < h; ++y) {
        const auto* inside = m_opening.ptr<std::uint8_t>(y);
        auto* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < w; ++x) {
            if (!inside[x])
                continue;
            const double u = (x - m_centre.x) / a;
            const double belowLid = (y - (m_centre.y - hu * UpperLid(u))) / (14 * s);
            double v = 195 - 60 * u * u;
            if (belowLid < 1)
                v -= 45 * (1 - std::max(0.0, belowLid));
            row[x] = cv::saturate_cast<std::uint8_t>(v);
        }
    }

    // Lashes along the upper lid and the rims of both lids; the eyeball never covers them.
    cv::polylines(grey, upper, false, cv::Scalar(kLashes), Px(5 * s), cv::LINE_AA, kShift);
    cv::polylines(grey, lower, false, cv::Scalar(95), Px(2 * s), cv::LINE_AA, kShift);
    cv::polylines(m_opening, upper, false, cv::Scalar(0), Px(5 * s), cv::LINE_8, kShift);
    cv::polylines(m_opening, lower, false, cv::Scalar(0), Px(2 * s), cv::LINE_8, kShift);
    constexpr int kLashCount = 36;
    for (int i = 1; i < kLashCount; ++i) {
        const double x = -0.92 + 1.84 * i / kLashCount;
        const cv::Point2d root = m_centre + cv::Point2d(a * x, -hu * UpperLid(x));
        // Outwards from the middle, a little irregular.
        const double angle = -kPi / 2 + x * 0.9 + 0.12 * std::sin(i * 2.7);
        const double length = (16 + 5 * std::sin(i * 1.9)) * s;
        const cv::Point2d tip = root + length * cv::Point2d(std::cos(angle), std::sin(angle));
        cv::line(grey, Fixed(root), Fixed(tip), cv::Scalar(kLashes), Px(2 * s), cv::LINE_AA,
                 kShift);
    }

    // Drawn, not captured: said in the picture, so no one takes a demo recording for a patient's.
    const double fontScale = std::max(0.3, 0.9 * s);
    const int thickness = Px(2 * s);
    int baseline = 0;
    const cv::Size text =
        cv::getTextSize("DEMO", cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
    cv::putText(grey, "DEMO", cv::Point(w - text.width - Px(12 * s), text.height + Px(12 * s)),
                cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(235), thickness, cv::LINE_AA);

    cv::cvtColor(grey, m_background, cv::COLOR_GRAY2BGR);
}

cv::Point2d DemoEyePainter::Eye::Pupil(const DemoEyePose& pose) const {
    const double h = pose.horizontalDegrees * kPi / 180.0;
    const double v = pose.verticalDegrees * kPi / 180.0;
    return m_centre + cv::Point2d(m_rotationRadius * std::sin(h) * std::cos(v),
                                  -m_rotationRadius * std::sin(v));
}

double DemoEyePainter::Eye::LidEdge(double x, double closure) const {
    const double u = (x - m_centre.x) / m_halfWidth;
    const double top = m_centre.y - m_upperHeight * UpperLid(u);
    return top + closure * (LowerEdge(x) - top);
}

double DemoEyePainter::Eye::LowerEdge(double x) const {
    const double u = (x - m_centre.x) / m_halfWidth;
    return m_centre.y + m_lowerHeight * LowerLid(u);
}

DemoPupilTruth DemoEyePainter::Eye::Truth(const DemoEyePose& pose) const {
    DemoPupilTruth truth;
    const cv::Point2d at = Pupil(pose);
    const double h = pose.horizontalDegrees * kPi / 180.0;
    const double v = pose.verticalDegrees * kPi / 180.0;
    // The pupil is a disc facing along the eye's axis; the camera sees it foreshortened along
    // the direction the eye turned.
    const cv::Point2d normal(std::sin(h) * std::cos(v), -std::sin(v));
    const double facing = std::cos(h) * std::cos(v);
    const double diameter = pose.pupilDiameterMm * m_pixelsPerMm;
    const double angle = cv::norm(normal) > 1e-9 ? std::atan2(normal.y, normal.x) * 180 / kPi : 0;
    truth.centre = at + cv::Point2d(m_offset);
    truth.ellipse = cv::RotatedRect(
        cv::Point2f(truth.centre),
        cv::Size2f(static_cast<float>(diameter * facing), static_cast<float>(diameter)),
        static_cast<float>(angle));
    truth.diameter = diameter;
    // The share of the outline's area between the lids, counted on a grid.
    constexpr int kGrid = 40;
    const double r = diameter / 2;
    const double ca = std::cos(angle * kPi / 180);
    const double sa = std::sin(angle * kPi / 180);
    int inside = 0;
    int shown = 0;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j) {
            const double p = -1 + (2 * i + 1.0) / kGrid;
            const double q = -1 + (2 * j + 1.0) / kGrid;
            if (p * p + q * q > 1)
                continue;
            ++inside;
            // p along the foreshortened axis, q across it.
            const double x = at.x + r * (p * facing * ca - q * sa);
            const double y = at.y + r * (p * facing * sa + q * ca);
            if (y > LidEdge(x, pose.lidClosure) && y < LowerEdge(x))
                ++shown;
        }
    truth.visibleFraction = inside ? static_cast<double>(shown) / inside : 0.0;
    truth.blink = shown == 0;
    return truth;
}

void DemoEyePainter::Eye::Paint(cv::Mat& frame, const DemoEyePose& pose) const {
    m_background.copyTo(frame);
    const double s = m_scale;
    const cv::Point2d pupil = Pupil(pose);
    const DemoPupilTruth truth = Truth(pose);
    const double facing = truth.ellipse.size.width / std::max(1e-9, truth.diameter);
    const double angle = truth.ellipse.angle;
    const double pupilRadius = truth.diameter / 2;

    // Only the patch around the iris changes from frame to frame.
    const double margin = m_irisRadius + 8 * s;
    const cv::Rect area =
        cv::Rect(cv::Point(static_cast<int>(pupil.x - margin), static_cast<int>(pupil.y - margin)),
                 cv::Point(static_cast<int>(pupil.x + margin) + 1,
                           static_cast<int>(pupil.y + margin) + 1)) &
        cv::Rect(cv::Point(0, 0), m_size);
    if (!area.empty()) {
        cv::Mat patch = frame(area).clone();
        const cv::Point2d origin(area.x, area.y);
        const cv::Point2d c = pupil - origin;
        const double irisAcross = m_irisRadius * facing;  // the iris seen a little from the side
        const double ca = std::cos(angle * kPi / 180);
        const double sa = std::sin(angle * kPi / 180);

        cv::ellipse(patch, Fixed(c),
                    cv::Size(Px(irisAcross * kSubpixel), Px(m_irisRadius * kSubpixel)), angle, 0,
                    360, cv::Scalar::all(pose.irisGrey), -1, cv::LINE_AA, kShift);
        // Radial fibres of the iris.
        constexpr int kFibres = 60;
        for (int k = 0; k < kFibres; ++k) {
            const double a = 2 * kPi * k / kFibres;
            const double p = std::cos(a) * facing;
            const double q = std::sin(a);
            const cv::Point2d dir(p * ca - q * sa, p * sa + q * ca);
            const int shade = pose.irisGrey + (k * 53) % 31 - 15;
            cv::line(patch, Fixed(c + dir * (pupilRadius + 3 * s)),
                     Fixed(c + dir * (m_irisRadius - 4 * s)), cv::Scalar::all(shade), Px(2 * s),
                     cv::LINE_AA, kShift);
        }
        // The iris's dark rim lies inside its outline: the iris shows 11.7 mm across, no more.
        const double rim = 2.5 * s;
        cv::ellipse(patch, Fixed(c),
                    cv::Size(Px((irisAcross - rim * facing) * kSubpixel),
                             Px((m_irisRadius - rim) * kSubpixel)),
                    angle, 0, 360, cv::Scalar::all(kLimbus), Px(5 * s), cv::LINE_AA, kShift);
        // OpenCV's anti-aliased fill reaches about half a pixel past the outline it is given:
        // drawn that much smaller, the pupil covers the area its truth says.
        cv::ellipse(patch, Fixed(c),
                    cv::Size(Px((pupilRadius * facing - kAntiAliasSpread) * kSubpixel),
                             Px((pupilRadius - kAntiAliasSpread) * kSubpixel)),
                    angle, 0, 360, cv::Scalar::all(pose.pupilGrey), -1, cv::LINE_AA, kShift);
        // The illuminator's reflections stay nearly where they are while the eye turns.
        const cv::Point2d glintDrift = 0.35 * (pupil - m_centre) + pose.glintShift * s;
        for (const cv::Point2d at : {cv::Point2d(-38, -28), cv::Point2d(30, -34)}) {
            const cv::Point2d glint = m_centre + at * s + glintDrift - origin;
            cv::circle(patch, Fixed(glint), Px(4 * s * kSubpixel), cv::Scalar::all(kGlint), -1,
                       cv::LINE_AA, kShift);
        }
        // The goggles' lens is never perfectly sharp.
        cv::GaussianBlur(patch, patch, cv::Size(3, 3), 0);
        patch.copyTo(frame(area), m_opening(area));
    }

    // The upper lid sinks over the eyeball: its skin down to the lid's edge, lashes along it.
    if (pose.lidClosure > 0) {
        const int x0 = std::max(0, static_cast<int>(m_centre.x - m_halfWidth));
        const int x1 = std::min(m_size.width - 1, static_cast<int>(m_centre.x + m_halfWidth));
        for (int x = x0; x <= x1; ++x) {
            const double edge = LidEdge(x, pose.lidClosure);
            const int yEnd = std::min(m_size.height - 1, static_cast<int>(std::lround(edge)));
            for (int y = 0; y <= yEnd; ++y) {
                if (!m_opening.at<std::uint8_t>(y, x))
                    continue;
                const std::uint8_t v = m_skin.at<std::uint8_t>(y, x);
                frame.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
            }
        }
        constexpr int kLidPoints = 64;
        std::vector<cv::Point> edge;
        for (int i = 0; i <= kLidPoints; ++i) {
            const double x = m_centre.x + m_halfWidth * (-1.0 + 2.0 * i / kLidPoints);
            edge.push_back(Fixed({x, LidEdge(x, pose.lidClosure)}));
        }
        cv::polylines(frame, edge, false, cv::Scalar::all(kLashes), Px(4 * s), cv::LINE_AA, kShift);
        // Lashes, some hanging over the eye.
        constexpr int kLashCount = 30;
        for (int i = 1; i < kLashCount; ++i) {
            const double u = -0.9 + 1.8 * i / kLashCount;
            const double x = m_centre.x + m_halfWidth * u;
            const cv::Point2d root(x, LidEdge(x, pose.lidClosure));
            const double down = (i % 3 == 0) ? 1.0 : -1.0;
            const double a = down * kPi / 2 + u * 0.8 + 0.15 * std::sin(i * 2.3);
            const double length = (12 + 4 * std::sin(i * 1.7)) * s;
            cv::line(frame, Fixed(root),
                     Fixed(root + length * cv::Point2d(std::cos(a), std::sin(a))),
                     cv::Scalar::all(kLashes), Px(1.5 * s), cv::LINE_AA, kShift);
        }
    }
}

DemoEyePainter::DemoEyePainter(cv::Size size, DemoScenario scenario, int eyes)
    : m_size(size), m_scenario(scenario) {
    if (eyes == 2) {
        const int half = size.width / 2;
        m_eyes.push_back(std::make_unique<Eye>(cv::Size(half, size.height), cv::Point(0, 0), 0));
        m_eyes.push_back(
            std::make_unique<Eye>(cv::Size(size.width - half, size.height), cv::Point(half, 0), 1));
    } else {
        m_eyes.push_back(std::make_unique<Eye>(size, cv::Point(0, 0), 0));
    }
}

DemoEyePainter::~DemoEyePainter() = default;

cv::Point2d DemoEyePainter::PupilCentre(double seconds) const {
    return m_eyes.front()->Truth(DemoEyePoseAt(m_scenario, seconds)).centre;
}

std::vector<DemoPupilTruth> DemoEyePainter::Truth(double seconds) const {
    const DemoEyePose pose = DemoEyePoseAt(m_scenario, seconds);
    std::vector<DemoPupilTruth> truths;
    for (const auto& eye : m_eyes)
        truths.push_back(eye->Truth(pose));
    return truths;
}

double DemoEyePainter::PixelsPerDegree() const {
    return m_eyes.front()->PixelsPerDegree();
}

void DemoEyePainter::Paint(cv::Mat& frame, double seconds) const {
    frame.create(m_size, CV_8UC3);
    const DemoEyePose pose = DemoEyePoseAt(m_scenario, seconds);
    int x = 0;
    for (const auto& eye : m_eyes) {
        cv::Mat part = frame(cv::Rect(x, 0, eye->Background().cols, m_size.height));
        eye->Paint(part, pose);
        x += eye->Background().cols;
    }
}

bool DemoCamera::Open() {
    return Open(cv::Size(g_captureWidth.load(), g_captureHeight.load()), CaptureFps());
}

bool DemoCamera::Open(cv::Size size, double fps) {
    if (size.width <= 0 || size.height <= 0 || !(fps > 0)) {
        m_opened = false;
        return false;
    }
    if (!m_painter || m_painter->Size() != size)
        m_painter = std::make_unique<DemoEyePainter>(size);
    m_fps = fps;
    m_next = 0;
    m_start = std::chrono::steady_clock::now();
    m_opened = true;
    return true;
}

bool DemoCamera::Read(cv::Mat& frame) {
    if (!m_opened)
        return false;
    const std::chrono::duration<double> period(1.0 / m_fps);
    const auto due = m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   period * static_cast<double>(m_next));
    const auto now = std::chrono::steady_clock::now();
    if (now < due) {
        std::this_thread::sleep_until(due);
    } else {
        const auto reached = static_cast<std::int64_t>((now - m_start) / period);
        m_next = std::max(m_next, reached);
    }
    m_painter->Paint(frame, static_cast<double>(m_next) / m_fps);
    ++m_next;
    return true;
}

double DemoCamera::Get(VideoProperty property) const {
    switch (property) {
        case VideoProperty::Fps:
            return m_opened ? m_fps : 0.0;
        case VideoProperty::PosFrames:
            return static_cast<double>(m_next);
        case VideoProperty::PosMsec:
            // The frame last drawn shows the eye at its own time, however late it was read.
            return m_next > 0 ? 1000.0 * static_cast<double>(m_next - 1) / m_fps : 0.0;
        case VideoProperty::FrameCount:
            return -1.0;
    }
    return 0.0;
}
