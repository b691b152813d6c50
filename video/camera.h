// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VideoReader;

// The camera commands of the capture menu.
namespace cmd {
inline constexpr int kCamera1 = 32817;
inline constexpr int kCamera2 = 32816;
inline constexpr int kCamera3 = 32818;
inline constexpr int kCamera4 = 32819;
inline constexpr int kCamera5 = 32820;
inline constexpr int kIpCamera = 32896;
inline constexpr int kDemoCamera = 32897;
inline constexpr int kIpCameraAddress = 32846;
}  // namespace cmd

// Number of local cameras found at start-up (0 to 10); written once by ProbeCameras on the UI
// thread before any worker starts, read by the main menu.
extern std::atomic<int> g_cameraCount;

inline constexpr int kMaxCameras = 10;

// What a V4L2 node says of itself (VIDIOC_QUERYCAP).
struct V4l2Caps {
    std::uint32_t capabilities = 0;  // of the whole device
    std::uint32_t deviceCaps = 0;    // of this node, when capabilities has V4L2_CAP_DEVICE_CAPS
};

// True when the node captures video. A USB camera has a second node for metadata that shares the
// device's capabilities but cannot capture: the node's own capabilities decide when the driver
// gives them.
bool CapturesVideo(const V4l2Caps& caps);

// The local cameras: among the entries of the device folder (names such as "video0"), the nodes
// "videoN" that capture video, in the order of N, at most kMaxCameras; camera k is the k-th of
// them. query asks a node (by its path) for its capabilities and gives nothing when the node does
// not answer; pauseAfterCamera runs after each camera found (some drivers need a moment after a
// release before the next device answers).
std::vector<std::string> FindCameraNodes(
    const std::string& folder, const std::vector<std::string>& entries,
    const std::function<std::optional<V4l2Caps>(const std::string& node)>& query,
    const std::function<void()>& pauseAfterCamera);

// Asks the driver of a node for its capabilities; nothing when it is not a V4L2 device. No stream
// is set up, so the start-up needs no video library.
std::optional<V4l2Caps> QueryV4l2Caps(const std::string& node);
// True when path is a V4L2 node that captures video (what the V4L2 back end opens).
bool IsCaptureDevice(const std::string& path);

// Finds the local cameras in /dev (200 ms pause after each one found) and keeps their nodes.
void ProbeCameras();

// The node of camera number index (0 for "Camera 1"), as found by ProbeCameras; a camera plugged
// in since is looked for again. Empty when there is no such camera.
std::string CameraNode(int index);

// True when "Camera Number:" selects the network camera (its text contains a "9").
bool NetworkCameraSelected();
// True when "Camera Number:" selects the demo camera: no "9", and its first number is 7.
bool DemoCameraSelected();
// The selected camera as the camera menu names it: "Camera 1" to "Camera 5", "IP_Camera",
// "Demo camera".
std::string SelectedCameraName();
// The first start's offer of the demo camera is due: no local camera was found, and the settings
// name neither the network camera nor the demo camera.
bool DemoCameraOfferDue();

inline constexpr char kDemoCameraOfferText[] =
    "No camera was found.\n\nUse the demo camera (a drawn eye with nystagmus) to try the "
    "program?\nAnother camera can be chosen later in Menu > Camera選択.";

// How long a network camera may take to answer, and to deliver a frame once streaming. A read
// that waits longer fails (the camera stalled), so a stop or the program's end never waits for a
// silent camera for longer than that.
inline constexpr int kCameraOpenTimeoutMs = 5000;
inline constexpr int kCameraReadTimeoutMs = 1000;

// Opens the selected source (the node of a local camera, the network camera's address through
// FFmpeg, or the demo camera) into a new reader in cap, trying once more after 100 ms while
// stillWanted (when given) says so.
void OpenCaptureSource(std::unique_ptr<VideoReader>& cap,
                       const std::function<bool()>& stillWanted = {});
// One attempt, with the given time-out for a network camera (a camera that streamed a moment ago
// answers at once if it answers at all). The reader in cap is replaced by one for the source.
void OpenSelectedSource(std::unique_ptr<VideoReader>& cap,
                        int openTimeoutMs = kCameraOpenTimeoutMs);

// The value a camera command writes into "Camera Number:", or -1 for another command.
int CameraValueForCommand(int id);
// Whether the command stops a running live view and recording (the local cameras do).
bool CameraCommandStopsCapture(int id);

// An entered network camera address is kept only when it has at least 15 characters and
// contains "http" or "rtsp" (case-sensitive).
bool IsAcceptableCameraAddress(std::string_view address);

inline constexpr char kIpCameraPrompt[] = "IPカメラのアドレスを設定してください。   http://x.x.x.x";
inline constexpr char kInvalidAddressText[] = "\tInvalid string !";

// Length in seconds of a stored video (frame count / rate in single precision). A file that
// cannot be read gives 0/0, i.e. not a number.
float VideoFileSeconds(const std::string& path);

// The duration column's text: " 07s" under a minute, "2m05s" from a minute on; 0 counts as 1 s.
// A length that is not a number, or not positive, gives " 00s".
std::string DurationText(float seconds);
// The length of a stored recording as the list shows it, "0" when it can't be read.
std::string ListedDurationText(const std::string& path);
