// The video module: OpenCV's videoio behind the program's reader and writer interfaces. Only
// the three entry points are exported.
#include "video/videoio.h"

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

class OpenCvWriter final : public VideoFileWriter {
public:
    bool Open(const std::string& path, const char fourcc[4], double fps, cv::Size size) override {
        const int code = cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
        return m_writer.open(path, code, fps, size, true);
    }
    void Write(const cv::Mat& frame) override { m_writer.write(frame); }
    void Release() override { m_writer.release(); }

private:
    cv::VideoWriter m_writer;
};
}  // namespace

KIRAVO_EXPORT int KiravoVideoIoVersion() {
    return kVideoIoModuleVersion;
}

KIRAVO_EXPORT VideoReader* KiravoNewVideoReader() {
    return new (std::nothrow) OpenCvReader;
}

KIRAVO_EXPORT VideoFileWriter* KiravoNewVideoWriter() {
    return new (std::nothrow) OpenCvWriter;
}
