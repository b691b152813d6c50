#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "video/videoio.h"

// The demo camera: an infrared picture of an eye whose pupil beats in a horizontal jerk
// nystagmus, drawn rather than captured, so that a machine without a camera shows the whole
// workflow. Frame n always shows the eye at n / fps seconds; only the pacing follows the clock.

// The nystagmus: a slow phase drifting to the left of the picture at constant speed, then a
// quick phase back to the right, kDemoBeatDegrees from end to end.
inline constexpr double kDemoSlowPhaseSeconds = 0.8;
inline constexpr double kDemoQuickPhaseSeconds = 0.05;
inline constexpr double kDemoBeatSeconds = kDemoSlowPhaseSeconds + kDemoQuickPhaseSeconds;
inline constexpr double kDemoBeatDegrees = 8.0;

// Horizontal eye position in degrees at t seconds (positive: to the right of the picture); the
// slow phase starts at +kDemoBeatDegrees / 2 when t is 0.
double DemoEyePositionDegrees(double seconds);

// Draws the eye for one picture size; the parts that never move are drawn once.
class DemoEyePainter {
public:
    explicit DemoEyePainter(cv::Size size);

    cv::Size Size() const { return m_size; }
    // Where the pupil's centre lies at t seconds.
    cv::Point2d PupilCentre(double seconds) const;
    // The picture at t seconds into frame (made 8-bit BGR of the painter's size).
    void Paint(cv::Mat& frame, double seconds) const;

private:
    cv::Size m_size;
    double m_scale;        // 1 at 640 x 480
    cv::Point2d m_centre;  // of the eye opening, and of the pupil looking straight ahead
    double m_pixelsPerDegree;
    double m_irisRadius;
    cv::Mat m_background;  // skin, lids, lashes and the white of the eye
    cv::Mat m_opening;     // 8-bit mask: where the eyeball shows between the lids
};

// The demo camera as a reader. It opens with Open() alone: it is no device, stream or file.
class DemoCamera final : public VideoReader {
public:
    // The capture size and rate of the settings.
    bool Open();
    bool Open(cv::Size size, double fps);

    bool OpenDevice(const std::string&) override { return false; }
    bool OpenStream(const std::string&, int, int) override { return false; }
    bool OpenUrl(const std::string&) override { return false; }
    bool IsOpened() const override { return m_opened; }
    // Waits until the next frame is due (paced from the opening at the rate) and draws it. A
    // reader that fell behind skips the frames it missed, as a camera drops them.
    bool Read(cv::Mat& frame) override;
    // Fps: the rate; PosFrames: the number of the next frame; PosMsec: the time of the frame
    // last read; FrameCount: -1 (a live source).
    double Get(VideoProperty property) const override;
    bool Set(VideoProperty, double) override { return false; }
    void Release() override { m_opened = false; }

private:
    bool m_opened = false;
    double m_fps = 30.0;
    std::chrono::steady_clock::time_point m_start{};
    std::int64_t m_next = 0;
    cv::Size m_size;
    std::unique_ptr<DemoEyePainter> m_painter;
};
