// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "headpose/headpose.h"
#include "video/framewriterqueue.h"
#include "video/latestframeslot.h"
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
    // Whether pictures come at the source's own pace (a camera), so that their rate can be
    // measured; a source that gives them as fast as they are asked for has no rate of its own.
    virtual bool Paced() const { return true; }
    // The source's own time of the picture just read, in seconds on a clock of its own (the
    // moment a camera's driver took it); negative when the source keeps none.
    virtual double StreamSeconds() const { return -1; }
};

// The camera chosen in the settings ("Camera Number:", "IPcamera_Address:"). A camera that has
// delivered and then sends nothing for a second has stalled: that is told once in the status
// line, and the camera is opened again (once a second at most) until pictures come back.
class CameraSource : public FrameSource {
public:
    // wanted is the caller's run flag: once it is clear the camera is not tried again. A
    // recording's camera is not opened again (a new stream would join two stretches of time in
    // one file): the recording tells the silence and ends itself (see RunRecording).
    explicit CameraSource(const std::atomic<bool>* wanted = nullptr, bool reopen = true)
        : m_wanted(wanted), m_reopen(reopen) {}
    bool Open() override;
    void Read(cv::Mat& frame) override;
    void Release() override;
    // A local camera's driver time and the demo camera's frame time. A network camera's are not
    // taken: FFmpeg makes up the times of an MJPEG stream from an assumed rate.
    double StreamSeconds() const override;

private:
    bool Wanted() const { return !m_wanted || m_wanted->load(); }

    std::unique_ptr<VideoReader> m_cap;  // made by Open (it may wait for the video module)
    const std::atomic<bool>* m_wanted;
    bool m_reopen;
    bool m_stamped = false;    // the source opened keeps times of its own (not a network camera)
    bool m_delivered = false;  // a frame came since the camera opened: a silence is a stall
    bool m_stalled = false;    // the stall is told; cleared by the next frame
    std::chrono::steady_clock::time_point m_lastFrame{};
    std::chrono::steady_clock::time_point m_nextReopen{};
    std::chrono::steady_clock::time_point m_stallToldAt{};
};

inline constexpr char kCameraStalledText[] =
    "The camera has stopped sending pictures; it is being opened again.";

using ShowFrameFn = std::function<void(const cv::Mat& frame, const FrameStamp& stamp)>;

// The live view loop: opens the source and shows every frame, scaled and with the head figure,
// until running is cleared. The caller sets running before the thread starts, so a stop that
// arrives while the camera opens is not lost (the loop then ends at once). A pass without a
// picture is shown too, as an empty frame, so the grid of the head position by hand stays up.
// An error ends the loop: it is told in the status line and running is cleared. rate, when
// given, follows the rate the source delivers (frames a second over the last second or so; 0
// while unknown, or when the pictures stopped coming). pose gives the head figure's pose (the
// start pose when empty).
void RunLiveView(FrameSource& source, std::atomic<bool>& running, const ShowFrameFn& show,
                 std::atomic<double>* rate = nullptr, const PoseSource& pose = {});

inline constexpr int kRecordingFrameLimit = 108000;
// A recording whose camera has given no picture for this long ends, its file kept.
inline constexpr int kCameraLostMs = 5000;
// The first frames settle the camera's exposure; they are shown but not written.
inline constexpr int kUnwrittenFrames = 16;

struct RecordingParams {
    std::string path;
    int id = 0;
    double fps = 30.0;
    int width = 640;
    int height = 480;
    int frameLimit = kRecordingFrameLimit;  // passes of the frame loop
    std::uint64_t reserveBytes = 0;         // kept free on the disk: below it the recording ends
    int cameraLostMs = kCameraLostMs;       // no picture for this long ends the recording
    NewFileWriterFn newWriter;              // the file's writer (empty: the video module's)
};

struct RecordingHooks {
    std::function<void()> started;  // the run flag is set: the video area turns white
    ShowFrameFn show;               // every frame read, as written
    std::function<void()> loopEnded;
    PoseSource pose;  // the head figure's pose, read for every frame (the start pose when empty)
};

enum class RecordingEnd {
    Stopped,
    FrameLimit,
    CameraNotOpened,
    FileNotWritable,
    StoppedBeforeStart,  // stopped while the camera was still opening: no file was made
    WriteFailed,         // the file could no longer be written (a full disk): it ended early
    DiskLow,             // its disk came down to the reserve: it ended early, its file whole
    CameraLost,          // its camera gave no picture for a while: it ended, its file whole
    Failed               // an error ended it early
};

struct RecordingReport {
    RecordingEnd end = RecordingEnd::Stopped;
    std::string message;  // for the operator (a message box) when no file could be made
    std::string status;   // for the status line: why the file was left out, or ended early
    int passes = 0;
    int framesRead = 0;  // frames that came with a picture
    int emptyFrames = 0;
    int framesQueued = 0;  // handed to the writer
    int framesWritten = 0;
    int mostQueued = 0;
    double measuredFps = 0;   // delivered by a paced source over the warm-up; 0 when unknown
    double fileFps = 0;       // the rate the file was written at (0 when none was begun)
    double fileSeconds = 0;   // from the first frame written to the last, as they were read
    std::string rateWarning;  // told when the camera's rate was not the setting's
    int framesRepeated = 0;   // written again in the place of pictures a short gap left out
    int slotsLeftEmpty = 0;   // a gap's slots not filled: the writer had held the capture up
    // The frames came at another rate than the file's: it is to be timed anew at retimeFps
    // (RetimeRecordingFile), after it is listed. The setting's rate and the rate they came at.
    double retimeFps = 0;
    double settingFps = 0;
    double deliveredFps = 0;

    // A file with at least one picture was made and closed: it is a recording to list. A file
    // without one is never kept.
    bool FileWritten() const { return framesWritten > 0; }
    // The recording ended on its own (frame limit, failure), not by a stop from outside.
    bool EndedItself() const {
        return end != RecordingEnd::Stopped && end != RecordingEnd::StoppedBeforeStart;
    }
};

inline constexpr char kCameraOpenError[] = "Camera Open-error!";
// Told while a recording's camera gives no picture.
std::string NoPictureText(int cameraLostMs);
// The operator's message for a recording ended because its camera gave no picture.
std::string CameraLostText(const std::string& path, int cameraLostMs, bool kept);
inline constexpr char kNothingRecordedText[] =
    "Nothing was recorded: the recording ended before its first picture was written.";
// The operator's message for a file that cannot be written.
std::string FileNotWritableText(const std::string& path, const std::string& reason);
// The status of a recording that ended early: what stopped it, and that its pictures are kept.
std::string EndedEarlyText(const std::string& path, const std::string& reason);
// The operator's message for a recording ended because its disk came down to the reserve.
std::string DiskLowText(const std::string& path, const std::string& reason, bool kept);

// The status of a recording in whose camera's pictures short gaps were filled.
std::string RepeatedFramesText(int repeated);

// Times a recording's file anew at the rate its frames came at (report.retimeFps, set by
// RunRecording): a file job, not a step of "stop", for it takes as long as a copy of the file.
// report gets the file's rate and warning as they are now; the status to tell, when told is set
// (the warning put right or taken down, or why the file could not be timed anew).
std::string RetimeRecordingFile(const std::string& path, RecordingReport& report, bool& told);

// The recording: opens the source, checks that the file can be made and runs the frame loop until
// recording is cleared or the frame limit is passed; every frame is scaled, filtered, captioned
// and given the head figure in place, shown, and from the 17th on written. The file is begun at
// the 17th frame, at the rate a paced source delivered over the frames before (CameraRateMeter,
// RecordingFileRate): a rate other than params.fps is told in the status line and the report. A
// recording of a paced source is checked at its end against the rate its frames came at
// (DeliveredRate, kRateRecheckSeconds): one that differs sets report.retimeFps. A short gap in the
// pictures is filled with the last one (FrameSlots), so the file's time stays true; not one that
// the wait for a writer fallen behind opened, and a stop ends a fill at once. A
// source that gives no picture for a second is told in the status line; after cameraLostMs
// without one, or when pictures come back after that second, the recording ends (CameraLost). The
// file is closed when this returns, and removed when no picture was written. The caller sets
// recording before the thread starts (a stop while the camera opens is kept, and ends the recording
// without a file); the frame limit, a file that can no longer be written, a disk come down to the
// reserve and an error clear it. No exception leaves.
RecordingReport RunRecording(FrameSource& source, const RecordingParams& params,
                             std::atomic<bool>& recording, std::atomic<int>& elapsedMs,
                             const RecordingHooks& hooks);
