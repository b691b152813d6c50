// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/videoio.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <thread>

#include "platform/messageseam.h"
#include "platform/moduleloader.h"

namespace {
// Written once inside g_loadOnce, read only after it.
NewVideoReaderFn g_newReader = nullptr;
NewVideoWriterFn g_newWriter = nullptr;
NewFrameFileReaderFn g_newFrameReader = nullptr;
RemuxVideoFileFn g_remux = nullptr;
CopyVideoFramesFn g_copyFrames = nullptr;
std::string g_loadError;
std::once_flag g_loadOnce;
// The load holds the dynamic loader's lock throughout (a few hundred milliseconds on a busy
// machine), and no thread can be started meanwhile: a preload asked for while another thread
// loads starts none, and the load tells its failure itself. Both guarded by g_tellMutex.
std::mutex g_tellMutex;
bool g_loadBegun = false;
bool g_loadEnded = false;
bool g_tellFailure = false;

void TellLoadFailure() {
    ShowMessage("The video module cannot be loaded: cameras and videos will not open.\n" +
                g_loadError);
}

void TakeModuleFunctions(void* handle) {
    const auto version = reinterpret_cast<VideoIoVersionFn>(::dlsym(handle, kVideoIoVersionSymbol));
    const auto newReader =
        reinterpret_cast<NewVideoReaderFn>(::dlsym(handle, kNewVideoReaderSymbol));
    const auto newWriter =
        reinterpret_cast<NewVideoWriterFn>(::dlsym(handle, kNewVideoWriterSymbol));
    const auto newFrameReader =
        reinterpret_cast<NewFrameFileReaderFn>(::dlsym(handle, kNewFrameFileReaderSymbol));
    const auto remux = reinterpret_cast<RemuxVideoFileFn>(::dlsym(handle, kRemuxVideoFileSymbol));
    const auto copyFrames =
        reinterpret_cast<CopyVideoFramesFn>(::dlsym(handle, kCopyVideoFramesSymbol));
    if (!version || !newReader || !newWriter || !newFrameReader || !remux || !copyFrames ||
        version() != kVideoIoModuleVersion) {
        g_loadError = std::string(kVideoIoModuleName) + ": not this program's video module";
        return;
    }
    g_newReader = newReader;
    g_newWriter = newWriter;
    g_newFrameReader = newFrameReader;
    g_remux = remux;
    g_copyFrames = copyFrames;
}

void LoadModule() {
    {
        std::lock_guard lock(g_tellMutex);
        g_loadBegun = true;
    }
    std::string error;
    void* handle = OpenProgramModule(kVideoIoModuleName, error);
    if (!handle)
        g_loadError = error;
    else
        TakeModuleFunctions(handle);
    bool tell = false;
    {
        std::lock_guard lock(g_tellMutex);
        g_loadEnded = true;
        tell = g_tellFailure && !g_newReader;
    }
    if (tell)
        TellLoadFailure();
}

bool EnsureLoaded() {
    std::call_once(g_loadOnce, LoadModule);
    return g_newReader != nullptr;
}

// Stand-ins when the module is missing: every open fails, so the callers' own messages
// (camera not opened, file not written) reach the operator.
class NoVideoReader final : public VideoReader {
public:
    bool OpenDevice(const std::string&) override { return false; }
    bool OpenStream(const std::string&, int, int) override { return false; }
    bool OpenUrl(const std::string&) override { return false; }
    bool IsOpened() const override { return false; }
    bool Read(cv::Mat& frame) override {
        frame.release();
        return false;
    }
    double Get(VideoProperty) const override { return 0.0; }
    bool Set(VideoProperty, double) override { return false; }
    void Release() override {}
};

class NoVideoWriter final : public VideoFileWriter {
public:
    bool Open(const std::string&, const char[4], double, cv::Size) override { return false; }
    void Write(const cv::Mat&) override {}
    void Release() override {}
    int Error() const override { return 0; }
};

class NoFrameFileReader final : public FrameFileReader {
public:
    bool Open(const std::string&) override { return false; }
    void Release() override {}
    double FrameCount() const override { return 0; }
    double Fps() const override { return 0; }
    bool ReadFrame(int, cv::Mat&, const std::function<bool()>&) override { return false; }
    long long DecodedFrames() const override { return 0; }
    bool NumbersByTime() const override { return false; }
};

// The background load; joined before the program ends (declared after the state it writes,
// so it is destroyed, and joined, first).
struct Preloader {
    std::mutex mutex;
    std::thread thread;
    ~Preloader() {
        if (thread.joinable())
            thread.join();
    }
} g_preloader;
}  // namespace

std::unique_ptr<VideoReader> NewVideoReader() {
    if (EnsureLoaded())
        if (VideoReader* reader = g_newReader())
            return std::unique_ptr<VideoReader>(reader);
    return std::make_unique<NoVideoReader>();
}

std::unique_ptr<VideoFileWriter> NewVideoWriter() {
    if (EnsureLoaded())
        if (VideoFileWriter* writer = g_newWriter())
            return std::unique_ptr<VideoFileWriter>(writer);
    return std::make_unique<NoVideoWriter>();
}

std::unique_ptr<FrameFileReader> NewFrameFileReader() {
    if (EnsureLoaded())
        if (FrameFileReader* reader = g_newFrameReader())
            return std::unique_ptr<FrameFileReader>(reader);
    return std::make_unique<NoFrameFileReader>();
}

std::string RemuxVideoFile(const std::string& path, const std::string& temporaryPath,
                           long long& frames, double fps) {
    frames = 0;
    if (!EnsureLoaded())
        return g_loadError;
    char error[512] = {};
    return g_remux(path.c_str(), temporaryPath.c_str(), &frames, fps, error, sizeof error) == 0
               ? std::string()
               : std::string(error);
}

FrameCopyResult CopyVideoFrames(const FrameCopyRequest& request) {
    FrameCopyResult result;
    if (EnsureLoaded())
        g_copyFrames(request, result);
    return result;
}

void PreloadVideoIo() {
    std::lock_guard lock(g_preloader.mutex);
    if (g_preloader.thread.joinable())
        return;
    bool tellNow = false;
    {
        std::lock_guard tell(g_tellMutex);
        if (g_loadBegun) {
            tellNow = !g_tellFailure && g_loadEnded && !g_newReader;
            g_tellFailure = true;
        }
    }
    if (tellNow)
        TellLoadFailure();
    if (g_tellFailure)
        return;
    g_preloader.thread = std::thread([] {
        if (!EnsureLoaded())
            TellLoadFailure();
    });
}

void ConfigureVideoBackends() {
    // OpenCV's V4L2 back end waits 10 s for a frame of a local camera before a read fails; a
    // camera that stalls would hold a stop or the program's end that long. A second is plenty
    // for any camera that still delivers (and the setting is whole seconds). An operator's own
    // value is kept.
    ::setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 0);
}

void JoinVideoIoPreload() {
    std::lock_guard lock(g_preloader.mutex);
    if (g_preloader.thread.joinable())
        g_preloader.thread.join();
}

bool VideoIoAvailable() {
    return EnsureLoaded();
}

std::string VideoIoError() {
    return VideoIoAvailable() ? std::string() : g_loadError;
}
