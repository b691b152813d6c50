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
constexpr int kPupil = 18;
constexpr int kIris = 105;
constexpr int kLimbus = 65;
constexpr int kLashes = 45;
constexpr int kGlint = 255;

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

DemoEyePainter::DemoEyePainter(cv::Size size) : m_size(size) {
    const int w = size.width;
    const int h = size.height;
    m_scale = std::min(w / 640.0, h / 480.0);
    const double s = m_scale;
    m_centre = {w / 2.0, h / 2.0};
    m_irisRadius = 80 * s;
    // The eyeball's radius is about twice the iris's.
    m_pixelsPerDegree = 2.1 * m_irisRadius * kPi / 180.0;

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
    cv::ellipse(grey, Fixed(m_centre + cv::Point2d(0, -0.1 * hu)),
                cv::Size(Px(a * 1.1 * kSubpixel), Px(hu * 1.9 * kSubpixel)), 0, 195, 345,
                cv::Scalar(100), Px(16 * s), cv::LINE_AA, kShift);
    const int blur = 2 * Px(6 * s) + 1;
    cv::GaussianBlur(grey, grey, cv::Size(blur, blur), 0);
    // A fixed grain, as an image sensor has.
    cv::Mat grain(size, CV_16SC1);
    cv::RNG rng(20250425);
    rng.fill(grain, cv::RNG::NORMAL, 0, 3);
    cv::Mat grey16;
    grey.convertTo(grey16, CV_16SC1);
    grey16 += grain;
    grey16.convertTo(grey, CV_8UC1);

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

cv::Point2d DemoEyePainter::PupilCentre(double seconds) const {
    const double degrees = DemoEyePositionDegrees(seconds);
    const double offset = 2.1 * m_irisRadius * std::sin(degrees * kPi / 180.0);
    return m_centre + cv::Point2d(offset, 0);
}

void DemoEyePainter::Paint(cv::Mat& frame, double seconds) const {
    m_background.copyTo(frame);
    const double s = m_scale;
    const cv::Point2d pupil = PupilCentre(seconds);
    const double turn = DemoEyePositionDegrees(seconds) * kPi / 180.0;
    const double irisX = m_irisRadius * std::cos(turn);  // the iris seen a little from the side
    // The pupil breathes a little (hippus).
    const double pupilRadius = 30 * s * (1 + 0.06 * std::sin(2 * kPi * seconds / 3.7));

    // Only the patch around the iris changes from frame to frame.
    const double margin = m_irisRadius + 8 * s;
    const cv::Rect area =
        cv::Rect(cv::Point(static_cast<int>(pupil.x - margin), static_cast<int>(pupil.y - margin)),
                 cv::Point(static_cast<int>(pupil.x + margin) + 1,
                           static_cast<int>(pupil.y + margin) + 1)) &
        cv::Rect(cv::Point(0, 0), m_size);
    if (area.empty())
        return;
    cv::Mat patch = frame(area).clone();
    const cv::Point2d origin(area.x, area.y);
    const cv::Point2d c = pupil - origin;

    cv::ellipse(patch, Fixed(c), cv::Size(Px(irisX * kSubpixel), Px(m_irisRadius * kSubpixel)), 0,
                0, 360, cv::Scalar::all(kIris), -1, cv::LINE_AA, kShift);
    // Radial fibres of the iris.
    constexpr int kFibres = 60;
    for (int k = 0; k < kFibres; ++k) {
        const double angle = 2 * kPi * k / kFibres;
        const cv::Point2d dir(std::cos(angle) * irisX / m_irisRadius, std::sin(angle));
        const int shade = kIris + (k * 53) % 31 - 15;
        cv::line(patch, Fixed(c + dir * (pupilRadius + 3 * s)),
                 Fixed(c + dir * (m_irisRadius - 4 * s)), cv::Scalar::all(shade), Px(2 * s),
                 cv::LINE_AA, kShift);
    }
    cv::ellipse(patch, Fixed(c), cv::Size(Px(irisX * kSubpixel), Px(m_irisRadius * kSubpixel)), 0,
                0, 360, cv::Scalar::all(kLimbus), Px(5 * s), cv::LINE_AA, kShift);
    cv::circle(patch, Fixed(c), Px(pupilRadius * kSubpixel), cv::Scalar::all(kPupil), -1,
               cv::LINE_AA, kShift);
    // The illuminator's reflections stay nearly where they are while the eye turns.
    const cv::Point2d glintDrift = 0.35 * (pupil - m_centre);
    for (const cv::Point2d at : {cv::Point2d(-38, -28), cv::Point2d(30, -34)}) {
        const cv::Point2d glint = m_centre + at * s + glintDrift - origin;
        cv::circle(patch, Fixed(glint), Px(4 * s * kSubpixel), cv::Scalar::all(kGlint), -1,
                   cv::LINE_AA, kShift);
    }
    // The goggles' lens is never perfectly sharp.
    cv::GaussianBlur(patch, patch, cv::Size(3, 3), 0);
    patch.copyTo(frame(area), m_opening(area));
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
