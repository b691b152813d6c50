#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

class VideoReader;

// Number of local capture devices found at start-up (0 to 10); written once by ProbeCameras on
// the UI thread before any worker starts, read by the main menu.
extern std::atomic<int> g_cameraCount;

// Looks at the capture devices 0, 1, ... in turn and counts those present before the first that
// is not (200 ms pause after each one found).
void ProbeCameras();

// True when path is a V4L2 device that captures video (what the V4L2 back end opens). Asks the
// driver only: no stream is set up, so the start-up needs no video library.
bool IsCaptureDevice(const std::string& path);

// The counting rule of ProbeCameras with the device test and the pause given by the caller.
int CountConsecutiveCameras(const std::function<bool(int index)>& opens,
                            const std::function<void()>& pauseAfterOpen);

// True when "Camera Number:" selects the network camera (its text contains a "9").
bool NetworkCameraSelected();

// Opens the selected source (a V4L2 device index, or the network camera's address through
// FFmpeg) into cap, trying once more after 100 ms.
void OpenCaptureSource(VideoReader& cap);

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
