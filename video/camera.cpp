// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "settings/demosources.h"
#include "settings/settings.h"
#include "video/democamera.h"
#include "video/videoio.h"

std::atomic<int> g_cameraCount{0};  // ProbeCameras on the UI thread is the only writer

namespace {
constexpr char kDeviceFolder[] = "/dev";

std::mutex g_cameraNodesMutex;  // guards g_cameraNodes (UI thread and video threads)
// Written by ProbeCameras on the UI thread only, read when a camera opens (any thread).
std::vector<std::string> g_cameraNodes;

// N of a name "videoN", or nothing for any other name.
std::optional<int> VideoNodeNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 99999)
            return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::vector<std::string> DeviceFolderEntries() {
    std::vector<std::string> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(kDeviceFolder, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path().filename().string());
    return entries;
}
}  // namespace

bool CapturesVideo(const V4l2Caps& caps) {
    const std::uint32_t own =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.deviceCaps : caps.capabilities;
    return (own & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::vector<std::string> FindCameraNodes(
    const std::string& folder, const std::vector<std::string>& entries,
    const std::function<std::optional<V4l2Caps>(const std::string& node)>& query,
    const std::function<void()>& pauseAfterCamera) {
    std::vector<std::pair<int, std::string>> nodes;
    for (const std::string& name : entries)
        if (const std::optional<int> number = VideoNodeNumber(name))
            nodes.emplace_back(*number, folder + "/" + name);
    // By number, not by name: video10 comes after video2.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> cameras;
    for (const auto& [number, node] : nodes) {
        if (static_cast<int>(cameras.size()) >= kMaxCameras)
            break;
        const std::optional<V4l2Caps> caps = query(node);
        if (!caps || !CapturesVideo(*caps))
            continue;
        cameras.push_back(node);
        pauseAfterCamera();
    }
    return cameras;
}

std::optional<V4l2Caps> QueryV4l2Caps(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability caps{};
    int rc;
    do {
        rc = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (rc == -1 && errno == EINTR);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    return V4l2Caps{caps.capabilities, caps.device_caps};
}

bool IsCaptureDevice(const std::string& path) {
    const std::optional<V4l2Caps> caps = QueryV4l2Caps(path);
    return caps && CapturesVideo(*caps);
}

void ProbeCameras() {
    std::vector<std::string> nodes =
        FindCameraNodes(kDeviceFolder, DeviceFolderEntries(), QueryV4l2Caps, [] { SleepMs(200); });
    g_cameraCount = static_cast<int>(nodes.size());
    std::lock_guard lock(g_cameraNodesMutex);
    g_cameraNodes = std::move(nodes);
}

std::string CameraNode(int index) {
    if (index < 0 || index >= kMaxCameras)
        return {};
    {
        std::lock_guard lock(g_cameraNodesMutex);
        if (index < static_cast<int>(g_cameraNodes.size()))
            return g_cameraNodes[static_cast<std::size_t>(index)];
    }
    // Plugged in after the start: numbered the same way, without the pauses of the start-up.
    const std::vector<std::string> nodes =
        FindCameraNodes(kDeviceFolder, DeviceFolderEntries(), QueryV4l2Caps, [] {});
    return index < static_cast<int>(nodes.size()) ? nodes[static_cast<std::size_t>(index)]
                                                  : std::string();
}

bool NetworkCameraSelected() {
    return g_settings.Contains(kSlotCameraNumber, "9");
}

bool DemoCameraSelected() {
    // The network camera's "9" wins wherever it occurs, as in every other test of the setting.
    return !NetworkCameraSelected() &&
           g_settings.FirstNumber(kSlotCameraNumber) == kDemoCameraNumber;
}

std::string SelectedCameraName() {
    if (NetworkCameraSelected())
        return "IP_Camera";
    if (DemoCameraSelected())
        return "Demo camera";
    return "Camera " + std::to_string(g_settings.FirstNumber(kSlotCameraNumber) + 1);
}

bool DemoCameraOfferDue() {
    return g_cameraCount.load() == 0 && !NetworkCameraSelected() && !DemoCameraSelected();
}

// Local cameras go to the V4L2 back end directly (trying every back end costs ~180 ms an
// open); a network camera's address goes to FFmpeg (http and rtsp), with its time-outs. The
// demo camera needs no video library at all.
void OpenSelectedSource(std::unique_ptr<VideoReader>& cap, int openTimeoutMs) {
    if (cap)
        cap->Release();
    if (DemoCameraSelected()) {
        auto demo = std::make_unique<DemoCamera>();
        demo->Open();
        cap = std::move(demo);
        return;
    }
    cap = NewVideoReader();
    if (NetworkCameraSelected())
        cap->OpenStream(g_settings.Text(kSlotIpCameraAddress), openTimeoutMs, kCameraReadTimeoutMs);
    else
        cap->OpenDevice(CameraNode(g_settings.FirstNumber(kSlotCameraNumber)));
}

void OpenCaptureSource(std::unique_ptr<VideoReader>& cap,
                       const std::function<bool()>& stillWanted) {
    OpenSelectedSource(cap);
    if (cap->IsOpened() || (stillWanted && !stillWanted()))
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
        case cmd::kDemoCamera:
            return kDemoCameraNumber;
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

std::string ListedDurationText(const std::string& path) {
    const float seconds = VideoFileSeconds(path);
    return std::isfinite(seconds) && seconds >= 0.0f ? DurationText(seconds) : std::string("0");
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
