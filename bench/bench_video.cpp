// SPDX-License-Identifier: GPL-3.0-or-later
// Recording figures: throughput against a bare writer, frames lost at camera rates, and the
// head figure's cost per frame.
//   bench_video [seconds [pairs]]   seconds of each paced run (default 60; 0: none), pairs of
//                                   throughput runs (default 3)

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_videosource.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/framewriterqueue.h"
#include "video/headmodel.h"
#include "video/latestframeslot.h"
#include "video/pipeline.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Sums user and system CPU time of the whole process, so the difference of two calls counts the
// work of every thread between them, including any writer or consumer threads the recording
// starts.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Writes count frames by cycling through frames; for example, 900 frames from 30 give 30 passes.
// The time includes opening the writer and release(), so the file's finishing work is counted too.
// frames must not be empty. Returns -1 when the writer cannot open.
double BareWriter(const std::vector<cv::Mat>& frames, int count, const std::string& path) {
    const auto t0 = Clock::now();
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30, frames[0].size(),
                           true);
    if (!writer.isOpened())
        return -1;  // nothing to compare with
    for (int n = 0; n < count; ++n)
        writer.write(frames[static_cast<std::size_t>(n) % frames.size()]);
    writer.release();
    return Seconds(t0);
}

// Runs one recording with a fixed ID. The show hook puts every frame into slot, which the caller's
// ScreenConsumer drains. The elapsed counter is local, and nothing reads it afterwards.
RecordingReport Record(FrameSource& source, const std::string& path, cv::Size size, int frameLimit,
                       std::atomic<bool>& recording, LatestFrameSlot& slot, double fps) {
    RecordingParams params;
    params.path = path;
    params.id = 12345678;
    params.fps = fps;
    params.width = size.width;
    params.height = size.height;
    params.frameLimit = frameLimit;
    RecordingHooks hooks;
    hooks.show = [&slot](const cv::Mat& frame, const FrameStamp& stamp) { slot.Put(frame, stamp); };
    std::atomic<int> elapsed{0};
    return RunRecording(source, params, recording, elapsed, hooks);
}

// The recording against a bare OpenCV writer of the same frames, in pairs that take turns (the
// order swaps each pair, so load from elsewhere falls on both alike). Returns false when the
// goal (the recording at least as fast as the bare writer) is missed in a pair.
bool Throughput(const fs::path& folder, cv::Size size, int count, bool sourceCopies, int pairs) {
    // 30 distinct frames are cycled, just as BareWriter cycles them.
    std::vector<cv::Mat> frames = MakeCameraFrames(size.width, size.height, 30);
    std::vector<double> ratios;
    std::printf("throughput %dx%d, %d frames, source %s, %d pairs:\n", size.width, size.height,
                count, sourceCopies ? "copies into the buffer" : "hands over", pairs);
    for (int pair = 0; pair < pairs; ++pair) {
        double bare = 0, bareCpu = 0, piped = 0, pipedCpu = 0;
        for (int k = 0; k < 2; ++k) {
            // Even pairs run the bare writer first and odd pairs run the recording first. For pair
            // 0, k=0 is bare; for pair 1, k=0 is the recording.
            if ((k + pair) % 2 == 0) {
                const std::string barePath = (folder / "bare.wmv").string();
                const double c0 = CpuSeconds();
                bare = BareWriter(frames, count, barePath);
                bareCpu = CpuSeconds() - c0;
                fs::remove(barePath);
                continue;
            }
            const std::string path = (folder / "recorded.wmv").string();
            FastSource source(frames, sourceCopies);
            LatestFrameSlot slot;
            ScreenConsumer screen(slot);
            std::atomic<bool> recording{true};
            const auto t0 = Clock::now();
            const double c0 = CpuSeconds();
            // count frames written: the loop's first 16 are shown only.
            const RecordingReport report =
                Record(source, path, size, count + kUnwrittenFrames - 1, recording, slot, 30);
            piped = Seconds(t0);
            pipedCpu = CpuSeconds() - c0;
            // A short file fails the pair. Setting piped to 1e9 drives the ratio towards 0, below
            // the goal.
            if (report.framesWritten != count) {
                std::printf("  !! wrote %d of %d frames\n", report.framesWritten, count);
                piped = 1e9;  // no throughput at all
            }
            fs::remove(path);
        }
        if (bare < 0)
            std::printf("  !! the bare writer did not open\n");
        // Above 1 means the recording beat the bare writer; for example, bare 10 s against piped 8
        // s gives 1.25. A writer that did not open gives 0, so the pair counts as missed.
        ratios.push_back(bare < 0 ? 0 : bare / piped);
        double load = 0;
        // The one-minute load average is printed next to each pair, so a slow pair can be matched
        // to load on the machine. If the call fails, 0 is printed.
        getloadavg(&load, 1);
        std::printf(
            "  pair %d (load %.2f): bare writer %.1f fps, %.2f ms CPU a frame; recording "
            "%.1f fps, %.2f ms CPU a frame; throughput ratio %.2f\n",
            pair + 1, load, count / bare, 1000 * bareCpu / count, count / piped,
            1000 * pipedCpu / count, ratios.back());
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    // The smallest ratio decides, so a single pair below 1.0 misses the goal.
    const bool met = sorted.front() >= 1.0;
    std::printf(
        "  throughput against the bare writer, min/median/max: %.2f / %.2f / %.2f x   "
        "goal >= 1.0x in every pair%s\n",
        sorted.front(), sorted[sorted.size() / 2], sorted.back(), met ? "" : "   GOAL MISSED");
    return met;
}

// Unlike Throughput, the source here delivers frames at a camera's rate for the given seconds and
// shares the recording flag with the recording. Afterwards, the frames actually in the file are
// counted with OpenCV.
void PacedRun(const fs::path& folder, cv::Size size, double fps, double seconds) {
    const std::vector<cv::Mat> frames = MakeCameraFrames(size.width, size.height, 30);
    const std::string path = (folder / "paced.wmv").string();
    std::atomic<bool> recording{true};
    PacedSource source(frames, fps, seconds, recording);
    LatestFrameSlot slot;
    RecordingReport report;
    {
        ScreenConsumer screen(slot);
        report = Record(source, path, size, kRecordingFrameLimit, recording, slot, fps);
    }
    source.Release();
    cv::VideoCapture check(path, cv::CAP_ANY);
    const int inFile = static_cast<int>(check.get(cv::CAP_PROP_FRAME_COUNT));
    // These are the frames that should reach the file: those delivered, minus the first
    // kUnwrittenFrames that are only shown, clamped at 0 for short runs. The lost total adds the
    // camera-side losses to any shortfall between expected and inFile.
    const int expected = std::max(0, source.Delivered() - kUnwrittenFrames);
    std::printf(
        "paced %dx%d@%.0f for %.0f s: camera made %d (%d before the first read), lost in the "
        "camera's buffers %d, delivered %d, after the 16th %d, in the file %d, lost %d (repeated "
        "%d, slots left empty %d); writer queue peak %d; screen took %llu, dropped %llu\n",
        size.width, size.height, fps, seconds, source.Produced(), source.LostBeforeFirstRead(),
        source.Lost(), source.Delivered(), expected, inFile, source.Lost() + (expected - inFile),
        report.framesRepeated, report.slotsLeftEmpty, report.mostQueued,
        static_cast<unsigned long long>(slot.Taken()),
        static_cast<unsigned long long>(slot.Dropped()));
    fs::remove(path);
}

// Times 20000 head-figure draws on a plain grey frame. The pose changes with a = 0.01·i, and the
// second argument alternates between 1 and 2, so successive calls never draw the same figure.
// Percentiles are read from the sorted samples; for example, p95 is index 19000 of 20000.
void HeadFigure() {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(90));
    std::vector<double> us;
    const int calls = 20000;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const float a = static_cast<float>(i) * 0.01f;
        const FigurePose pose{std::cos(a), 0.3f * std::sin(a), 0.2f * std::sin(1.7f * a),
                              std::sin(a)};
        const auto t0 = Clock::now();
        DrawHeadFigure(frame, 1 + i % 2, pose, true);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("DrawHeadFigure: median %.1f us, p95 %.1f us, p99 %.1f us per frame\n",
                us[us.size() / 2], us[us.size() * 95 / 100], us[us.size() * 99 / 100]);

    us.clear();
    const std::string idText = IdCaptionText(12345678);
    // A quarter as many calls (5000) for the date and ID captions, drawn on the same frame.
    for (int i = 0; i < calls / 4; ++i) {
        const auto t0 = Clock::now();
        DrawCaptions(frame, idText, frame.cols, frame.rows);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("DrawCaptions (date and ID): median %.1f us, p95 %.1f us per frame\n",
                us[us.size() / 2], us[us.size() * 95 / 100]);
}
}  // namespace

int main(int argc, char** argv) {
    // 0 skips the paced runs; a non-numeric argument also reads as 0 through atof. pairs is at
    // least 1.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    InitHeadModel();
    // The runs use the default settings instead of whatever is stored.
    g_settings.ResetToDefaults();
    // A folder of this run's own: another run beside it clears its own.
    const fs::path folder =
        fs::temp_directory_path() / ("kiravo-bench-video-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    HeadFigure();
    bool met = true;
    for (bool sourceCopies : {false, true}) {
        // The call comes before && met, so every throughput configuration still runs after an
        // earlier miss; with the operands swapped, the first miss would skip the rest.
        met = Throughput(folder, {640, 480}, 900, sourceCopies, pairs) && met;
        met = Throughput(folder, {1280, 720}, 300, sourceCopies, pairs) && met;
    }
    if (seconds > 0) {
        // Two paced runs: 1280x720 at 60 fps and 640x480 at 120 fps.
        PacedRun(folder, {1280, 720}, 60, seconds);
        PacedRun(folder, {640, 480}, 120, seconds);
    }
    fs::remove_all(folder);
    std::printf("%s\n", met ? "throughput goals met" : "GOAL MISSED");
    // The exit code is 0 whether or not the goals were met; the outcome appears only in the
    // printed line.
    return 0;
}
