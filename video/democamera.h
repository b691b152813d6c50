// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The eye's size as in a human eye, so that degrees measured from the eye's own size in the
// picture come out as drawn: the iris is 11.7 mm across and the eye turns about a centre 12 mm
// behind the pupil.
inline constexpr double kDemoIrisDiameterMm = 11.7;
inline constexpr double kDemoRotationRadiusMm = 12.0;
inline constexpr double kDemoPupilDiameterMm = 4.4;

// What the demo eye does. Nystagmus: the plain horizontal jerk nystagmus above, always open.
// TrackerTrial: a 40 s cycle that tries a pupil tracker: 10 s of horizontal nystagmus, 10 s of
// vertical (up-beating) nystagmus, 10 s looking down and to the right (an elliptic pupil) with a
// right-beating nystagmus while the pupil widens and narrows, 10 s with the upper lid drooping
// over up to about half of the pupil; blinks every 3.3 s throughout. The light changes slowly
// (a paler pupil, a darker iris) and the reflections wander over the pupil and its border.
enum class DemoScenario { Nystagmus, TrackerTrial };
inline constexpr double kDemoTrialSeconds = 40.0;

// The eye at one moment, a pure function of the time.
struct DemoEyePose {
    double horizontalDegrees = 0;  // positive: to the right of the picture
    double verticalDegrees = 0;    // positive: up
    double pupilDiameterMm = kDemoPupilDiameterMm;
    double lidClosure = 0;  // how far the upper lid has come down: 0 at rest, 1 closed
    // The slow phase's velocity in degrees a second (x to the picture's right, y up); zero
    // during a quick phase, which quickPhase marks.
    cv::Point2d slowPhaseDegreesPerSecond;
    bool quickPhase = false;
    // How the picture is lit: the greys of the pupil and the iris, and how far the illuminator's
    // reflections have moved from their rest (in pixels of a 640 x 480 picture) as the goggles
    // shift on the face.
    int pupilGrey = 18;
    int irisGrey = 105;
    cv::Point2d glintShift;
};
DemoEyePose DemoEyePoseAt(DemoScenario scenario, double seconds);

// Where one eye's pupil truly is in the picture.
struct DemoPupilTruth {
    cv::Point2d centre;
    cv::RotatedRect ellipse;     // the pupil's outline seen by the camera
    double diameter = 0;         // pixels: the outline's major axis
    double visibleFraction = 1;  // of the pupil's area, not hidden by the lids
    bool blink = false;          // the lids hide the whole pupil
};

// Draws the eyes for one picture size; the parts that never move are drawn once. Two eyes sit
// side by side, each in half of the picture, and move together.
class DemoEyePainter {
public:
    explicit DemoEyePainter(cv::Size size, DemoScenario scenario = DemoScenario::Nystagmus,
                            int eyes = 1);
    ~DemoEyePainter();

    cv::Size Size() const { return m_size; }
    DemoScenario Scenario() const { return m_scenario; }
    // Where the (first) pupil's centre lies at t seconds.
    cv::Point2d PupilCentre(double seconds) const;
    // Every eye's pupil at t seconds, from the picture's left to its right.
    std::vector<DemoPupilTruth> Truth(double seconds) const;
    // Pixels per degree of eye rotation near straight ahead.
    double PixelsPerDegree() const;
    // The picture at t seconds into frame (made 8-bit BGR of the painter's size).
    void Paint(cv::Mat& frame, double seconds) const;

    class Eye;

private:
    cv::Size m_size;
    DemoScenario m_scenario;
    std::vector<std::unique_ptr<Eye>> m_eyes;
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
