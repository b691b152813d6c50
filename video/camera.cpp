#include "video/camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/commandids.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "video/videoio.h"

std::atomic<int> g_cameraCount{0};

namespace {
constexpr int kMaxProbedCameras = 10;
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

bool IsCaptureDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability caps{};
    int rc;
    do {
        rc = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (rc == -1 && errno == EINTR);
    ::close(fd);
    if (rc != 0)
        return false;
    // A camera's second node (metadata) shares the card's capabilities but not the device's.
    const std::uint32_t device =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (device & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

void ProbeCameras() {
    g_cameraCount = CountConsecutiveCameras(
        [](int index) { return IsCaptureDevice("/dev/video" + std::to_string(index)); },
        // Some drivers need a moment after a release before the next device answers.
        [] { SleepMs(200); });
}

bool NetworkCameraSelected() {
    return g_settings.Contains(kSlotCameraNumber, "9");
}

namespace {
// Local cameras go to the V4L2 back end directly (trying every back end costs ~180 ms an
// open); a network camera's address goes to any back end (FFmpeg for http and rtsp).
void OpenSelectedSource(VideoReader& cap) {
    if (NetworkCameraSelected())
        cap.OpenUrl(g_settings.Text(kSlotIpCameraAddress));
    else
        cap.OpenDevice(g_settings.FirstNumber(kSlotCameraNumber));
}
}  // namespace

void OpenCaptureSource(VideoReader& cap) {
    OpenSelectedSource(cap);
    if (cap.IsOpened())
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
    const auto cap = NewVideoReader();
    cap->OpenUrl(path);
    const auto frames = static_cast<float>(cap->Get(VideoProperty::FrameCount));
    const auto rate = static_cast<float>(cap->Get(VideoProperty::Fps));
    cap->Release();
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
