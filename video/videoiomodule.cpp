// SPDX-License-Identifier: GPL-3.0-or-later
// The video module: OpenCV's videoio behind the program's reader and writer interfaces, and
// FFmpeg's own libraries where the program needs more than OpenCV gives (the writer, the review's
// frames by number). Only the entry points are exported.
#include "video/videoio.h"

#include <cstring>
#include <mutex>

#include "video/avfilewriter.h"
#include "video/framecopy.h"
#include "video/framefilereader.h"

#include <opencv2/videoio.hpp>

#define KIRAVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int CapProperty(VideoProperty property) {
    switch (property) {
        case VideoProperty::FrameCount:
            return cv::CAP_PROP_FRAME_COUNT;
        case VideoProperty::Fps:
            return cv::CAP_PROP_FPS;
        case VideoProperty::PosFrames:
            return cv::CAP_PROP_POS_FRAMES;
        case VideoProperty::PosMsec:
            return cv::CAP_PROP_POS_MSEC;
    }
    return -1;
}

class OpenCvReader final : public VideoReader {
public:
    bool OpenDevice(const std::string& node) override {
        return !node.empty() && m_cap.open(node, cv::CAP_V4L2);
    }
    // The time-outs are open parameters: set after opening they change nothing.
    bool OpenStream(const std::string& address, int openTimeoutMs, int readTimeoutMs) override {
        return m_cap.open(address, cv::CAP_FFMPEG,
                          {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, openTimeoutMs,
                           cv::CAP_PROP_READ_TIMEOUT_MSEC, readTimeoutMs});
    }
    bool OpenUrl(const std::string& fileOrAddress) override {
        // A file no back end takes is offered to each in turn (FFmpeg, GStreamer, the image
        // sequence reader); two threads probing at once (the playback and the eye analysis) have
        // crashed in there, so opens by name go one at a time. Opening is short; reading is not
        // held up.
        static std::mutex probing;
        const std::lock_guard lock(probing);
        return m_cap.open(fileOrAddress, cv::CAP_ANY);
    }
    bool IsOpened() const override { return m_cap.isOpened(); }
    bool Read(cv::Mat& frame) override { return m_cap.read(frame); }
    double Get(VideoProperty property) const override { return m_cap.get(CapProperty(property)); }
    bool Set(VideoProperty property, double value) override {
        return m_cap.set(CapProperty(property), value);
    }
    void Release() override { m_cap.release(); }

private:
    cv::VideoCapture m_cap;
};

}  // namespace

KIRAVO_EXPORT int KiravoVideoIoVersion() {
    return kVideoIoModuleVersion;
}

KIRAVO_EXPORT VideoReader* KiravoNewVideoReader() {
    return new (std::nothrow) OpenCvReader;
}

KIRAVO_EXPORT VideoFileWriter* KiravoNewVideoWriter() {
    return new (std::nothrow) AvFileWriter;
}

KIRAVO_EXPORT FrameFileReader* KiravoNewFrameFileReader() {
    return NewAvFrameFileReader();
}

KIRAVO_EXPORT int KiravoRemuxVideoFile(const char* path, const char* temporaryPath,
                                       long long* frames, double fps, char* error, int errorSize) {
    std::string reason;
    try {
        reason = RemuxVideoFile(path, temporaryPath, *frames, fps);
    } catch (...) {
        reason = "the file could not be read";
    }
    if (errorSize > 0) {
        std::strncpy(error, reason.c_str(), static_cast<std::size_t>(errorSize) - 1);
        error[errorSize - 1] = '\0';
    }
    return reason.empty() ? 0 : -1;
}

KIRAVO_EXPORT void KiravoCopyVideoFrames(const FrameCopyRequest& request, FrameCopyResult& result) {
    try {
        result = CopyFramesInYuv(request);
    } catch (...) {
        result = {};
    }
}
