// SPDX-License-Identifier: GPL-3.0-or-later
// Live pupil marks while recording: a 720p60 recording of the demo camera with the marks off and
// on, the frames lost either way (the goal: none), the frames the marks skipped for the screen and
// what the marking costs a frame. With --beside, a third recording with the marks on runs while a
// recording of that many minutes (a 640x480 demo eye, made first and kept in the temporary
// folder for the next run) is analysed on another thread, as the window analyses a reviewed
// file: the recording runs until the analysis ends, and is to lose no frame either.
//   bench_livemarking [seconds] [--beside MINUTES]   seconds of each recording (default 10)

#include <sys/resource.h>

#include <QCoreApplication>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <opencv2/videoio.hpp>

#include "analysis/analysisjob.h"
#include "analysis/livemarker.h"
#include "bench_videosource.h"
#include "platform/threadpriority.h"
#include "settings/settings.h"
#include "video/democamera.h"
#include "video/headmodel.h"
#include "video/latestframeslot.h"
#include "video/pipeline.h"
#include "video/videoio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    RecordingReport report;
    long long missed = 0;
    double cpuSeconds = 0;
    std::uint64_t tracked = 0;
    std::uint64_t skipped = 0;
    std::uint64_t offered = 0;
    double trackingMsPerFrame = 0;
    double trackingCpuMsPerFrame = 0;
    int told = 0;  // results that reached the owner's thread
};

// beside (may be empty) runs on a thread of its own beside the recording, which then lasts until it
// returns.
Run Record(const fs::path& folder, cv::Size size, double fps, double seconds, bool marking,
           const std::function<void()>& beside = {}) {
    Run run;
    const std::string path = (folder / "marked.wmv").string();
    LiveMarker marker;
    QObject::connect(&marker, &LiveMarker::PupilsFound, [&run](const LivePupils&) { ++run.told; });
    if (marking)
        marker.Start();
    LatestFrameSlot slot;
    DemoSource source(size, fps);
    std::atomic<bool> recording{true};
    std::atomic<bool> done{false};
    const double cpu0 = CpuSeconds();
    {
        ScreenConsumer screen(slot);
        std::thread recorder([&] {
            RecordingParams params;
            params.path = path;
            params.id = 12345678;
            params.fps = fps;
            params.width = size.width;
            params.height = size.height;
            params.frameLimit =
                beside ? 1 << 30 : static_cast<int>(seconds * fps) + kUnwrittenFrames;
            RecordingHooks hooks;
            hooks.show = [&](const cv::Mat& frame, const FrameStamp& stamp) {
                slot.Put(frame, stamp);
                marker.Offer(frame, stamp);
            };
            std::atomic<int> elapsed{0};
            run.report = RunRecording(source, params, recording, elapsed, hooks);
            done = true;
        });
        std::thread besideThread;
        if (beside)
            besideThread = std::thread([&] {
                beside();
                recording = false;
            });
        // The owner's thread takes the results as the window would.
        while (!done) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        recorder.join();
        if (besideThread.joinable())
            besideThread.join();
    }
    QCoreApplication::processEvents();
    marker.Stop();
    run.cpuSeconds = CpuSeconds() - cpu0;
    run.missed = source.Missed();
    run.tracked = marker.Tracked();
    run.skipped = marker.Skipped();
    run.offered = marker.Offered();
    run.trackingCpuMsPerFrame = run.tracked > 0 ? marker.TrackingCpuMicroseconds() / 1000.0 /
                                                      static_cast<double>(run.tracked)
                                                : 0;
    run.trackingMsPerFrame =
        run.tracked > 0 ? marker.TrackingMicroseconds() / 1000.0 / static_cast<double>(run.tracked)
                        : 0;
    fs::remove(path);
    return run;
}

// A demo eye recording as the program makes them (WMV2, 640x480, 30 frames a second).
bool WriteDemoRecording(const fs::path& path, double seconds) {
    const cv::Size size(640, 480);
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30.0, size);
    if (!writer.isOpened())
        return false;
    const DemoEyePainter painter(size, DemoScenario::Nystagmus);
    cv::Mat frame;
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
        painter.Paint(frame, i / 30.0);
        writer.write(frame);
    }
    return true;
}

// Frames lost: never read from the camera, filled in the file with the frame before, or queued
// and not written.
long long Lost(const Run& run) {
    return run.missed + run.report.framesRepeated +
           (run.report.framesQueued - run.report.framesWritten);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 10.0;
    double besideMinutes = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--beside") && i + 1 < argc)
            besideMinutes = std::atof(argv[++i]);
        else
            seconds = std::atof(argv[i]);
    }
    InitHeadModel();
    g_settings.ResetToDefaults();
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-livemarking";
    fs::create_directories(folder);
    const cv::Size size(1280, 720);
    const double fps = 60;

    // What the demo camera itself costs a frame: at 720p60 it has 16.7 ms for a frame.
    {
        const DemoEyePainter painter(size);
        cv::Mat frame;
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        constexpr int kPaints = 60;
        for (int i = 0; i < kPaints; ++i)
            painter.Paint(frame, i / fps);
        std::printf("demo camera painting 720p: %.2f ms CPU, %.2f ms wall a frame (of 16.7)\n",
                    1000 * (CpuSeconds() - c0) / kPaints,
                    1000 * std::chrono::duration<double>(Clock::now() - t0).count() / kPaints);
    }
    const Run off = Record(folder, size, fps, seconds, false);
    const Run on = Record(folder, size, fps, seconds, true);
    for (const Run* run : {&off, &on}) {
        const bool marked = run == &on;
        if (run->report.framesWritten == 0)
            std::printf("no file written: %s %s\n", run->report.message.c_str(),
                        run->report.status.c_str());
        const long long lost = Lost(*run);
        std::printf(
            "720p60 demo camera, %.0f s, marks %s: written %d, lost %lld (goal 0: %s) [missed by "
            "the reader %lld, filled %d]; writer queue peak %d; CPU %.2f s (%.2f ms a frame)\n",
            seconds, marked ? "on " : "off", run->report.framesWritten, lost,
            lost == 0 ? "met" : "MISSED", run->missed, run->report.framesRepeated,
            run->report.mostQueued, run->cpuSeconds,
            1000 * run->cpuSeconds / std::max(1, run->report.passes));
    }
    std::printf(
        "marks: offered %llu, tracked %llu (%.0f %%), skipped for the screen %llu, told %d; "
        "tracking %.2f ms CPU (%.2f ms wall, below the video threads' priority) a tracked frame, "
        "%.2f ms CPU a recorded frame; the recording with marks lost %lld frames, without %lld "
        "(goal: no frame lost with marks on: %s)\n",
        static_cast<unsigned long long>(on.offered), static_cast<unsigned long long>(on.tracked),
        on.offered > 0 ? 100.0 * static_cast<double>(on.tracked) / static_cast<double>(on.offered)
                       : 0.0,
        static_cast<unsigned long long>(on.skipped), on.told, on.trackingCpuMsPerFrame,
        on.trackingMsPerFrame,
        on.trackingCpuMsPerFrame * static_cast<double>(on.tracked) / std::max(1, on.report.passes),
        Lost(on), Lost(off), Lost(on) == 0 ? "met" : "MISSED");

    if (besideMinutes > 0) {
        char name[64];
        std::snprintf(name, sizeof name, "kiravo-bench-livemarking-%gmin.wmv", besideMinutes);
        const fs::path kept = fs::temp_directory_path() / name;
        if (!fs::exists(kept)) {
            const auto t0 = Clock::now();
            if (!WriteDemoRecording(kept, besideMinutes * 60)) {
                std::printf("could not write %s\n", kept.c_str());
                fs::remove_all(folder);
                return 1;
            }
            std::printf("made a %g-minute recording to analyse in %.0f s\n", besideMinutes,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        VideoIoAvailable();
        std::atomic<int> analysed{0};
        std::atomic<int> total{0};
        std::string error;
        double analysisSeconds = 0;
        const Run with = Record(folder, size, fps, seconds, true, [&] {
            // As the window's analysis job runs it.
            SetThisThreadNice(kBackgroundNice);
            const auto t0 = Clock::now();
            if (!AnalyseRecordingFile(kept, AnalysisSettings{}, nullptr, nullptr, &analysed, &total,
                                      nullptr, error))
                std::printf("the analysis failed: %s\n", error.c_str());
            analysisSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        });
        const long long lost = Lost(with);
        std::printf(
            "720p60 demo camera with marks, beside the analysis of a %g-minute recording (%d "
            "frames in %.1f s, %.0f frames/s): written %d, lost %lld (goal 0: %s) [missed by the "
            "reader %lld, filled %d]; marks tracked %llu of %llu, skipped for the screen %llu\n",
            besideMinutes, analysed.load(), analysisSeconds,
            analysisSeconds > 0 ? analysed.load() / analysisSeconds : 0.0,
            with.report.framesWritten, lost, lost == 0 ? "met" : "MISSED", with.missed,
            with.report.framesRepeated, static_cast<unsigned long long>(with.tracked),
            static_cast<unsigned long long>(with.offered),
            static_cast<unsigned long long>(with.skipped));
    }
    fs::remove_all(folder);
    return 0;
}
