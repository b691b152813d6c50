#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "video/framequeue.h"
#include "video/videoio.h"

// Where frames come from: the selected camera, or a generated source in tests and benchmarks.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // True when frames can be read.
    virtual bool Open() = 0;
    // Reads the next frame into frame, reusing its buffer where it can; waits for the source.
    // Leaves frame empty when none came.
    virtual void Read(cv::Mat& frame) = 0;
    virtual void Release() = 0;
};

// The camera chosen in the settings ("Camera Number:", "IPcamera_Address:").
class CameraSource : public FrameSource {
public:
    bool Open() override;
    void Read(cv::Mat& frame) override;
    void Release() override;

private:
    std::unique_ptr<VideoReader> m_cap;  // made by Open (it may wait for the video module)
};

using ShowFrameFn = std::function<void(const cv::Mat& frame, const FrameStamp& stamp)>;

// The live view loop: opens the source and shows every frame, scaled and with the head figure,
// until running is cleared. The caller sets running before the thread starts, so a stop that
// arrives while the camera opens is not lost (the loop then ends at once).
void RunLiveView(FrameSource& source, std::atomic<bool>& running, const ShowFrameFn& show);

inline constexpr int kRecordingFrameLimit = 108000;
// The first frames settle the camera's exposure; they are shown but not written.
inline constexpr int kUnwrittenFrames = 16;

struct RecordingParams {
    std::string path;
    int id = 0;
    double fps = 30.0;
    int width = 640;
    int height = 480;
    int frameLimit = kRecordingFrameLimit;  // passes of the frame loop
};

struct RecordingHooks {
    std::function<void()> started;  // the run flag is set: the video area turns white
    ShowFrameFn show;               // every frame read, as written
    std::function<void()> loopEnded;
};

enum class RecordingEnd {
    Stopped,
    FrameLimit,
    CameraNotOpened,
    FileNotWritable,
    StoppedBeforeStart  // stopped while the camera was still opening: no file was made
};

struct RecordingReport {
    RecordingEnd end = RecordingEnd::Stopped;
    std::string message;  // for the operator when no file was written
    int passes = 0;
    int framesRead = 0;  // frames that came with a picture
    int emptyFrames = 0;
    int framesQueued = 0;  // handed to the writer
    int framesWritten = 0;
    int mostQueued = 0;

    bool FileWritten() const {
        return end == RecordingEnd::Stopped || end == RecordingEnd::FrameLimit;
    }
};

inline constexpr char kCameraOpenError[] = "Camera Open-error!";
// The operator's message for a file that cannot be written.
std::string FileNotWritableText(const std::string& path, const std::string& reason);

// The recording: opens the source, creates the file and runs the frame loop until recording is
// cleared or the frame limit is passed; every frame is scaled, filtered, captioned and given the
// head figure in place, shown, and from the 17th on written. The file is closed when this
// returns. The caller sets recording before the thread starts (a stop while the camera opens is
// kept, and ends the recording without a file); the frame limit clears it.
RecordingReport RunRecording(FrameSource& source, const RecordingParams& params,
                             std::atomic<bool>& recording, std::atomic<int>& elapsedMs,
                             const RecordingHooks& hooks);
