// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Reading and writing video. OpenCV's videoio library brings some two hundred shared libraries
// with it (FFmpeg, GStreamer, GDAL, ...) whose loading takes about 0.2 s, so the program does
// not link it: the readers and writers live in the module "libkiravo_videoio.so", loaded on a
// background thread once the window is up (PreloadVideoIo) or on first use.

// PosMsec: a capture device's time of the frame just read (its driver's buffer time stamp).
enum class VideoProperty { FrameCount, Fps, PosFrames, PosMsec };

class VideoReader {
public:
    virtual ~VideoReader() = default;
    // A local capture device by its node (e.g. "/dev/video2"), through V4L2.
    virtual bool OpenDevice(const std::string& node) = 0;
    // A network camera's address (http, rtsp), through FFmpeg. Opening gives up after
    // openTimeoutMs; a read that waits longer than readTimeoutMs fails, and the stream is then
    // over (open it again to go on).
    virtual bool OpenStream(const std::string& address, int openTimeoutMs, int readTimeoutMs) = 0;
    // A file, through whichever back end takes it.
    virtual bool OpenUrl(const std::string& fileOrAddress) = 0;
    virtual bool IsOpened() const = 0;
    // The next frame into frame, reusing its buffer where it can; false when none came.
    virtual bool Read(cv::Mat& frame) = 0;
    virtual double Get(VideoProperty property) const = 0;
    virtual bool Set(VideoProperty property, double value) = 0;
    virtual void Release() = 0;
};

// A video file's frames by their numbers, numbered as VideoReader numbers them (the n-th frame
// decoded from the start is frame n), for review. Frame k is decoded from the key frame at or
// before it, or on from the frames in hand when that is shorter; the last frames decoded are
// kept, so a step back within a group decodes nothing. Where time stamps cannot number the
// frames (B-frames, no stamps, a stamp off the rate), the frames are counted from the start
// instead: slower, but never another frame. One thread at a time.
class FrameFileReader {
public:
    virtual ~FrameFileReader() = default;
    virtual bool Open(const std::string& path) = 0;
    virtual void Release() = 0;
    // As VideoReader::Get tells them for the same file (0 when not open).
    virtual double FrameCount() const = 0;
    virtual double Fps() const = 0;
    // Frame k in BGR into frame; false when the file has no frame k, or when giveUp (asked
    // between decoded frames; may be empty) said to give up. What was decoded on the way is
    // kept for the next call.
    virtual bool ReadFrame(int k, cv::Mat& frame, const std::function<bool()>& giveUp) = 0;
    // Pictures decoded since the file was opened.
    virtual long long DecodedFrames() const = 0;
    // The frames are numbered by their time stamps (false: counted from the start).
    virtual bool NumbersByTime() const = 0;
};

class VideoFileWriter {
public:
    virtual ~VideoFileWriter() = default;
    // A colour file with the four-character codec (e.g. "WMV2").
    virtual bool Open(const std::string& path, const char fourcc[4], double fps, cv::Size size) = 0;
    virtual void Write(const cv::Mat& frame) = 0;
    virtual void Release() = 0;
    // The first error the file met since it was opened: 0, or an errno value (ENOSPC for a full
    // disk, EIO for an error of the encoder's own). After Release it covers the whole file.
    virtual int Error() const = 0;
};

// New readers and writers; when the module is still loading these wait for it. When it cannot
// be loaded they still return objects, which open nothing (VideoIoError says why).
std::unique_ptr<VideoReader> NewVideoReader();
std::unique_ptr<VideoFileWriter> NewVideoWriter();
std::unique_ptr<FrameFileReader> NewFrameFileReader();

// Writes the packets of the video file at path into temporaryPath with a header that tells their
// true number and length (a recording cut short by a crash). "" or the reason; frames written.
// fps, when given, times the frames anew at that rate (the nearest its readers tell back,
// ReadableFileRate), one after the other from 0.
std::string RemuxVideoFile(const std::string& path, const std::string& temporaryPath,
                           long long& frames, double fps = 0);

// Captions are drawn within this many rows of a picture's foot.
inline constexpr int kCaptionRows = 32;

// A copy of frames of a recording into a new WMV2 file that keeps the pictures in the codec's own
// format (YUV 4:2:0) from the decoder to the encoder: only the strip of kCaptionRows at the foot
// of each picture is turned into BGR for draw and back, where a copy through BGR pictures spent
// a third of its time converting whole pictures twice.
struct FrameCopyRequest {
    std::string source;
    std::string target;    // the file written; its extension chooses the container
    int first = 0;         // the first frame copied, counted at sourceFps as the readers count
    int count = 0;         // how many
    double sourceFps = 0;  // the source's rate as its reader tells it
    double targetFps = 0;  // the rate the copy is written at
    std::function<void(cv::Mat& strip)> draw;   // on each picture's foot (BGR); empty: none
    const std::atomic<bool>* cancel = nullptr;  // stops the copy after the frame in hand
    std::atomic<int>* done = nullptr;           // frames written so far
};

struct FrameCopyResult {
    // False when the source is not one this copy takes (another picture format, a frame it cannot
    // reach): nothing was written, and the copy through BGR pictures is left to do it.
    bool taken = false;
    bool opened = false;  // the target was created
    int written = 0;
    bool endedEarly = false;  // the source gave fewer frames than count
    bool cancelled = false;
    int writeError = 0;  // as VideoFileWriter::Error
};

FrameCopyResult CopyVideoFrames(const FrameCopyRequest& request);

// Starts loading the module on a background thread and returns at once. A module that cannot
// be loaded is reported to the operator once, in a message box naming the places tried.
void PreloadVideoIo();
// Sets the capture back ends' own options that only the environment carries (how long a local
// camera's read may wait). Call at the start of the program, before any thread runs.
void ConfigureVideoBackends();
// Waits for a loading started by PreloadVideoIo (before the program ends).
void JoinVideoIoPreload();
// Loads the module if no one has yet; true when it is usable.
bool VideoIoAvailable();
// Why the module is not usable (loading it first if no one has); empty when it is usable.
std::string VideoIoError();

inline constexpr char kVideoIoModuleName[] = "libkiravo_videoio.so";

// What the module exports, by these names (C linkage). The version must match.
inline constexpr int kVideoIoModuleVersion = 7;
using VideoIoVersionFn = int (*)();
using NewVideoReaderFn = VideoReader* (*)();
using NewVideoWriterFn = VideoFileWriter* (*)();
inline constexpr char kVideoIoVersionSymbol[] = "KiravoVideoIoVersion";
inline constexpr char kNewVideoReaderSymbol[] = "KiravoNewVideoReader";
inline constexpr char kNewVideoWriterSymbol[] = "KiravoNewVideoWriter";
using NewFrameFileReaderFn = FrameFileReader* (*)();
inline constexpr char kNewFrameFileReaderSymbol[] = "KiravoNewFrameFileReader";
// Writes the packets of a file anew with a complete header: 0, or -1 with the reason in error.
using RemuxVideoFileFn = int (*)(const char* path, const char* temporaryPath, long long* frames,
                                 double fps, char* error, int errorSize);
inline constexpr char kRemuxVideoFileSymbol[] = "KiravoRemuxVideoFile";
using CopyVideoFramesFn = void (*)(const FrameCopyRequest& request, FrameCopyResult& result);
inline constexpr char kCopyVideoFramesSymbol[] = "KiravoCopyVideoFrames";
