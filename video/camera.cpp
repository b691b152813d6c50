#include "video/camera.h"

#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>

#include "app/commandids.h"
#include "platform/clock.h"
#include "settings/settings.h"

std::atomic<int> g_cameraCount{0};

namespace {
constexpr int kMaxProbedCameras = 10;
// Local cameras are V4L2 devices. Asking for that back end directly spares the start-up the
// ~180 ms that trying every back end costs; addresses and files still go to any back end
// (FFmpeg for http and rtsp).
constexpr int kLocalCameraApi = cv::CAP_V4L2;
}  // namespace

int CountConsecutiveCameras(const std::function<bool(int index)>& opens,
                            const std::function<void()>& pauseAfterOpen) {
    int count = 0;
    for (int index = 0; index < kMaxProbedCameras; ++index) {
        if (!opens(index))
            break;
        ++count;
        pauseAfterOpen();
    }
    return count;
}

void ProbeCameras() {
    g_cameraCount = CountConsecutiveCameras(
        [](int index) {
            cv::VideoCapture cap(index, kLocalCameraApi);
            const bool opened = cap.isOpened();
            cap.release();
            return opened;
        },
        // Some drivers need a moment after a release before the next device answers.
        [] { SleepMs(200); });
}

bool NetworkCameraSelected() {
    return g_settings.Contains(kSlotCameraNumber, "9");
}

namespace {
void OpenSelectedSource(cv::VideoCapture& cap) {
    if (NetworkCameraSelected())
        cap.open(g_settings.Text(kSlotIpCameraAddress), cv::CAP_ANY);
    else
        cap.open(g_settings.FirstNumber(kSlotCameraNumber), kLocalCameraApi);
}
}  // namespace

void OpenCaptureSource(cv::VideoCapture& cap) {
    OpenSelectedSource(cap);
    if (cap.isOpened())
        return;
    SleepMs(100);
    OpenSelectedSource(cap);
}

int CameraValueForCommand(int id) {
    switch (id) {
        case cmd::kCamera1:
            return 0;
        case cmd::kCamera2:
            return 1;
        case cmd::kCamera3:
            return 2;
        case cmd::kCamera4:
            return 3;
        case cmd::kCamera5:
            return 4;
        case cmd::kIpCamera:
            return 9;
        default:
            return -1;
    }
}

bool CameraCommandStopsCapture(int id) {
    const int value = CameraValueForCommand(id);
    return value >= 0 && value <= 4;
}

bool IsAcceptableCameraAddress(std::string_view address) {
    if (address.size() < 15)
        return false;
    return address.find("http") != std::string_view::npos ||
           address.find("rtsp") != std::string_view::npos;
}

float VideoFileSeconds(const std::string& path) {
    cv::VideoCapture cap(path, cv::CAP_ANY);
    const auto frames = static_cast<float>(cap.get(cv::CAP_PROP_FRAME_COUNT));
    const auto rate = static_cast<float>(cap.get(cv::CAP_PROP_FPS));
    cap.release();
    return frames / rate;
}

std::string DurationText(float seconds) {
    float d = seconds;
    if (d == 0.0f)
        d = 1.0f;
    // An unreadable file (0 frames at rate 0) has no length; show it as no time at all rather
    // than an arbitrary number.
    if (!std::isfinite(d) || d < 0.0f)
        d = 0.0f;
    const int s = d >= 2147483520.0f ? 2147483520 : static_cast<int>(d);
    char text[32];
    if (d >= 60.0f)
        std::snprintf(text, sizeof text, "%dm%02ds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, " %02ds", s);
    return text;
}
