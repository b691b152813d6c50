// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/eyetrace.h"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/greyvideofile.h"

namespace {

// Printed to out for --help and to err after a wrong argument, so the two cases also differ in
// exit status.
constexpr char kUsage[] =
    "Usage: kiravo-eyetrace [--csv FILE] [--beats FILE] [--summary] VIDEO\n"
    "       kiravo-eyetrace --report FILE.pdf VIDEO...\n"
    "  --csv FILE    the pupil of each eye in every frame\n"
    "                (frame,time_s,eye,x,y,diameter,confidence)\n"
    "  --beats FILE  the nystagmus beats\n"
    "                (eye,start_s,end_s,direction,spv_x_px_s,spv_y_px_s,spv_deg_s)\n"
    "  --summary     one JSON object on standard output\n"
    "  --report      the examination report of the recordings as a PDF file\n"
    "FILE may be - for standard output. The analysis settings are read from\n"
    "Kiravo_analysis.ini in the current folder, as the program reads them from its own.\n"
    "Exit status: 0 done, 1 an output could not be written,\n"
    "2 the video cannot be read or the arguments are wrong.\n";

// A frame rate a file that tells none is taken to have.
constexpr double kFallbackFps = 30.0;
// Decoded frames waiting for the tracker: enough to ride over a slow frame on either side.
constexpr std::size_t kQueuedFrames = 8;

// Decoded frames from the decoding thread to the tracker, with the buffers coming back.
class BoundedFrameQueue {
public:
    // Waits for room; false once the consumer has stopped.
    bool Push(cv::Mat&& frame) {
        std::unique_lock lock(m_mutex);
        // Blocks while 8 frames wait; Stop also wakes it, so the decoder can quit instead of
        // waiting forever after the tracker has thrown.
        m_notFull.wait(lock, [this] { return m_frames.size() < kQueuedFrames || m_stopped; });
        if (m_stopped)
            return false;
        m_frames.push_back(std::move(frame));
        m_notEmpty.notify_one();
        return true;
    }
    // Waits for a frame; false once the producer has closed and all are taken.
    bool Pop(cv::Mat& frame) {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_frames.empty() || m_closed; });
        // Frames queued before Close are still handed out; false only when closed and drained.
        if (m_frames.empty())
            return false;
        frame = std::move(m_frames.front());
        m_frames.pop_front();
        // One slot is free again, so one waiting Push may proceed.
        m_notFull.notify_one();
        return true;
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Wakes a tracker waiting on an empty queue so it sees the end.
        m_notEmpty.notify_all();
    }
    void Stop() {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_notFull.notify_all();
    }
    // Hands the decoder a buffer the tracker is done with, so Read can reuse its allocation; an
    // empty Mat when none is spare.
    cv::Mat Spare() {
        std::lock_guard lock(m_mutex);
        if (m_spare.empty())
            return {};
        cv::Mat m = std::move(m_spare.back());
        m_spare.pop_back();
        return m;
    }
    void Recycle(cv::Mat&& frame) {
        std::lock_guard lock(m_mutex);
        // The pool holds at most 10 buffers (kQueuedFrames + 2); any beyond that are dropped and
        // freed.
        if (m_spare.size() < kQueuedFrames + 2)
            m_spare.push_back(std::move(frame));
    }

private:
    std::mutex m_mutex;  // guards everything below; taken by the decoder and the tracker
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<cv::Mat> m_frames;
    std::vector<cv::Mat> m_spare;
    bool m_closed = false;   // set by the decoder at the end
    bool m_stopped = false;  // set by the tracker when it gives up
};

std::string Number(const char* format, double value) {
    char buffer[64];
    // snprintf truncates anything longer than 63 characters, and the buffer always ends in a
    // terminator.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A JSON number, or null for a figure that does not exist.
std::string JsonNumber(double value, bool present = true) {
    // JSON has no NaN or infinity, so those and absent figures become null; %.6g gives, for
    // example, 12.3457 for 12.345678.
    return present && std::isfinite(value) ? Number("%.6g", value) : "null";
}

class ProgressBar {
public:
    // Drawn only when err is a terminal, so redirected logs get no carriage returns.
    explicit ProgressBar(std::FILE* err) : m_err(err), m_shown(isatty(fileno(err)) == 1) {}
    void Update(long long done, long long expected) {
        if (!m_shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms; m_last starts at the clock's epoch, so the first call
        // draws.
        if (now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        constexpr int kWidth = 30;
        if (expected > 0) {
            // Capped at 1 when more frames come than expected. For example, 150 of 300 draws 15
            // '#' and 50%.
            const double fraction = std::min(1.0, static_cast<double>(done) / expected);
            const int filled = static_cast<int>(fraction * kWidth);
            std::fprintf(m_err, "\r[%s%s] %3d%% %lld/%lld frames", std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, '-').c_str(),
                         static_cast<int>(fraction * 100), done, expected);
        } else {
            std::fprintf(m_err, "\r%lld frames", done);
        }
        std::fflush(m_err);
    }
    void Clear() {
        if (m_shown)
            std::fprintf(m_err, "\r\033[K");
    }

private:
    std::FILE* m_err;
    bool m_shown;
    std::chrono::steady_clock::time_point m_last{};
};

// An output file, or standard output for "-".
class OutputFile {
public:
    OutputFile(const std::string& path, std::FILE* out)
        : m_file(path == "-" ? out : std::fopen(path.c_str(), "w")), m_own(path != "-") {}
    ~OutputFile() {
        if (m_own && m_file)
            std::fclose(m_file);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    std::FILE* Get() const { return m_file; }
    // Flushes and closes; false when anything failed to be written.
    bool Finish() {
        if (!m_file)
            return false;
        // ferror catches any write that failed earlier; fclose runs even when ok is already false,
        // so an owned file is always closed.
        bool ok = std::ferror(m_file) == 0 && std::fflush(m_file) == 0;
        if (m_own)
            ok = std::fclose(m_file) == 0 && ok;
        // Nulling lets the destructor skip a second close.
        m_file = nullptr;
        return ok;
    }

private:
    std::FILE* m_file;
    bool m_own;
};

}  // namespace

bool ParseEyeTraceArgs(const std::vector<std::string>& args, EyeTraceArgs& parsed,
                       std::string& error) {
    // Reset first, so a parse that fails leaves no values from an earlier call.
    parsed = {};
    error.clear();
    bool optionsOver = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options are recognised only until "--"; after it even "-x" is taken as the video.
        if (!optionsOver && (a == "--csv" || a == "--beats")) {
            if (i + 1 >= args.size()) {
                error = a + " needs a file";
                return false;
            }
            (a == "--csv" ? parsed.csvPath : parsed.beatsPath) = args[++i];
        } else if (!optionsOver && a == "--summary") {
            parsed.summary = true;
        } else if (!optionsOver && (a == "--help" || a == "-h")) {
            // False with an empty error: RunEyeTrace prints the usage to out and exits 0.
            return false;
        } else if (!optionsOver && a == "--") {
            optionsOver = true;
        } else if (!optionsOver && a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (parsed.video.empty()) {
            parsed.video = a;
        } else {
            error = "one video at a time";
            return false;
        }
    }
    // Reached only when every argument was accepted, so the only remaining failure is a missing
    // video.
    if (parsed.video.empty())
        error = "no video given";
    return error.empty();
}

bool TrackVideoFile(const std::string& path, const PupilTrackerOptions& options,
                    const std::function<void(long long, long long)>& progress,
                    TrackedVideo& tracked, std::string& error) {
    tracked = {};
    GreyVideoFile file;
    if (!file.Open(path)) {
        error = file.Error();
        return false;
    }
    tracked.fps = file.Fps() > 0 ? file.Fps() : kFallbackFps;
    tracked.width = file.Width();
    tracked.height = file.Height();
    const long long expected = file.ExpectedFrames();
    // Reserving up front avoids repeated reallocation over long videos; a wrong estimate only
    // costs growth.
    if (expected > 0)
        tracked.frames.reserve(static_cast<std::size_t>(expected));

    BoundedFrameQueue queue;
    // queue and file are captured by reference; both outlive the thread because every path joins
    // it before returning.
    std::thread decoder([&queue, &file] {
        for (;;) {
            cv::Mat frame = queue.Spare();
            // Stops at end of file, or when Push fails after Stop; Close follows either way, so
            // Pop returns false once drained.
            if (!file.Read(frame) || !queue.Push(std::move(frame)))
                break;
        }
        queue.Close();
    });
    cv::Mat frame;
    try {
        while (queue.Pop(frame)) {
            // Each frame is tracked with the previous frame's result as a hint, and null for the
            // first frame.
            tracked.frames.push_back(FindPupils(
                frame, tracked.frames.empty() ? nullptr : &tracked.frames.back(), options));
            // Takes the size from the first frame when the container gave none.
            if (tracked.width == 0)
                tracked.width = frame.cols, tracked.height = frame.rows;
            // Returns the buffer to the spare pool so the decoder can refill it.
            queue.Recycle(std::move(frame));
            if (progress)
                progress(static_cast<long long>(tracked.frames.size()), expected);
        }
    } catch (...) {
        // Stop releases a Push that is waiting, and the empty loop drains frames until the decoder
        // has closed. The join must come before rethrowing, since destroying a joinable
        // std::thread calls std::terminate.
        queue.Stop();
        while (queue.Pop(frame)) {
        }
        decoder.join();
        throw;
    }
    decoder.join();
    if (tracked.frames.empty()) {
        // With no frame at all, the file's own error is the reason when it has one.
        error = file.Error().empty() ? "no frame could be decoded" : file.Error();
        return false;
    }
    // When frames did come, the file's error is only a warning.
    tracked.warning = file.Error();
    return true;
}

void WriteFramesCsv(std::FILE* out, const AnalysisResult& result) {
    std::fputs("frame,time_s,eye,x,y,diameter,confidence\n", out);
    // A negative frameCount is taken as 0 rows.
    const std::size_t frames = static_cast<std::size_t>(std::max(result.frameCount, 0));
    for (std::size_t i = 0; i < frames; ++i) {
        // Time is i / fps, so frame 45 at 30 fps is 1.5 s; it is 0 when fps is unknown.
        const double t = result.fps > 0 ? static_cast<double>(i) / result.fps : 0;
        for (std::size_t e = 0; e < result.eyes.size(); ++e) {
            const auto& eyeFrames = result.eyes[e].frames;
            // An eye with fewer frames than frameCount reads as not visible there.
            const EyeFrame f = i < eyeFrames.size() ? eyeFrames[i] : EyeFrame{};
            // Unseen frames keep their row, with empty coordinates and confidence 0, so every
            // frame and eye pair appears.
            if (f.visible)
                std::fprintf(out, "%zu,%.6f,%zu,%.3f,%.3f,%.3f,%.3f\n", i, t, e, f.x, f.y,
                             f.diameter, f.confidence);
            else
                std::fprintf(out, "%zu,%.6f,%zu,,,,0\n", i, t, e);
        }
    }
}

void WriteBeatsCsv(std::FILE* out, const AnalysisResult& result) {
    std::fputs("eye,start_s,end_s,direction,spv_x_px_s,spv_y_px_s,spv_deg_s\n", out);
    for (std::size_t e = 0; e < result.eyes.size(); ++e)
        for (const Beat& b : result.eyes[e].nystagmus.beats)
            std::fprintf(out, "%zu,%.6f,%.6f,%s,%.4f,%.4f,%.4f\n", e, b.startS, b.endS,
                         PictureDirectionCode(b.direction), b.spvXPxS, b.spvYPxS, b.spvDegS);
}

std::string SummaryJson(const AnalysisResult& result) {
    std::string json = "{\"frames\":" + std::to_string(result.frameCount) +
                       ",\"fps\":" + JsonNumber(result.fps) + ",\"eyes\":[";
    for (std::size_t e = 0; e < result.eyes.size(); ++e) {
        const EyeAnalysis& eye = result.eyes[e];
        const SpvFigure& spv = eye.nystagmus.overall;
        // With no beats, direction and speeds are null rather than zeros.
        const bool any = spv.beats > 0;
        if (e > 0)
            json += ",";
        // spv_deg_s is null also when the eye has no scale (pxPerDegree 0).
        json += "{\"eye\":" + std::to_string(e) + ",\"detected\":" + JsonNumber(eye.detected) +
                ",\"beats\":" + std::to_string(spv.beats) + ",\"direction\":" +
                (any ? "\"" + std::string(PictureDirectionCode(spv.direction)) + "\"" : "null") +
                ",\"spv_x_px_s\":" + JsonNumber(spv.spvXPxS, any) +
                ",\"spv_y_px_s\":" + JsonNumber(spv.spvYPxS, any) +
                ",\"spv_deg_s\":" + JsonNumber(spv.spvDegS, any && eye.pxPerDegree > 0) + "}";
    }
    return json + "]}\n";
}

int RunEyeTrace(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // Drops argv[0], the program name, when there is one; argc 0 gives an empty list and "no video
    // given".
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    EyeTraceArgs parsed;
    std::string error;
    if (!ParseEyeTraceArgs(args, parsed, error)) {
        if (error.empty()) {
            std::fputs(kUsage, out);
            return 0;
        }
        std::fprintf(err, "kiravo-eyetrace: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // FFmpeg's own complaints about a damaged frame would tear the progress bar; the reason of a
    // failure is told below.
    av_log_set_level(AV_LOG_FATAL);

    ProgressBar bar(err);
    TrackedVideo tracked;
    bool read = false;
    try {
        // {} is the tracker's default options; progress only feeds the bar.
        read = TrackVideoFile(
            parsed.video, {},
            [&bar](long long done, long long expected) { bar.Update(done, expected); }, tracked,
            error);
    } catch (const std::exception& e) {
        // A picture the tracker could not take (OpenCV's exceptions, memory): the file is at fault
        // as far as the user can tell, and the command ends with the reason, not an abort.
        error = e.what();
    }
    // Clears the bar before any message so the text does not run into it.
    bar.Clear();
    if (!read) {
        std::fprintf(err, "kiravo-eyetrace: cannot read %s: %s\n", parsed.video.c_str(),
                     error.c_str());
        return 2;
    }
    if (!tracked.warning.empty())
        std::fprintf(err, "kiravo-eyetrace: %s: %s (passed over)\n", parsed.video.c_str(),
                     tracked.warning.c_str());

    // Settings come from the current folder; LoadAnalysisSettings gives defaults when the file is
    // missing.
    const AnalysisResult result = AnalyseRecording(tracked.frames, tracked.fps, tracked.width,
                                                   tracked.height, LoadAnalysisSettings("."));
    int status = 0;
    // Runs writer only on an opened file, then Finish. A failure sets status 1 but the remaining
    // outputs are still written.
    auto write = [&](const std::string& path, auto&& writer) {
        OutputFile file(path, out);
        if (file.Get())
            writer(file.Get());
        if (!file.Finish()) {
            std::fprintf(err, "kiravo-eyetrace: cannot write %s\n", path.c_str());
            status = 1;
        }
    };
    if (!parsed.csvPath.empty())
        write(parsed.csvPath, [&result](std::FILE* f) { WriteFramesCsv(f, result); });
    if (!parsed.beatsPath.empty())
        write(parsed.beatsPath, [&result](std::FILE* f) { WriteBeatsCsv(f, result); });
    if (parsed.summary) {
        std::fputs(SummaryJson(result).c_str(), out);
        // A failed flush of standard output also counts as an unwritable output.
        if (std::fflush(out) != 0)
            status = 1;
    }
    return status;
}
