// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil tracker's speed on one core: frames a second per picture size over the demo eye's
// trial (blinks, a drooping lid, off-axis gaze), each frame tracked from the one before, and the
// accuracy reached on the same frames, and what measuring the iris adds. The pictures are drawn
// before the clock starts.
//   bench_pupiltracker [frames per size]   (default 400)

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "analysis/pupiltracker.h"
#include "analysis/trackeraccuracy.h"
#include "video/democamera.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

// This thread's processor time: on a machine shared with other work the wall clock also counts
// the time others had the core.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Size {
    const char* name;
    cv::Size size;
    int eyes;
    double goal;  // frames a second the tracker should reach on one core
};
}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    cv::setNumThreads(1);
    // The whole analysis (decoding included) is to reach 300 frames a second at 640 x 480 and 120
    // at 1280 x 720 on two cores: the tracker keeps well under 2 ms and 4 ms a frame.
    const Size sizes[] = {{"128 x 128", {128, 128}, 1, 2000},
                          {"640 x 480", {640, 480}, 1, 500},
                          {"640 x 480, two eyes", {640, 480}, 2, 500},
                          {"1280 x 720", {1280, 720}, 1, 250}};
    for (const Size& s : sizes) {
        const DemoEyePainter painter(s.size, DemoScenario::TrackerTrial, s.eyes);
        std::vector<cv::Mat> pictures(static_cast<std::size_t>(frames));
        std::vector<std::vector<DemoPupilTruth>> truths;
        // Spread over the whole trial, 30 frames a second in runs of a second.
        for (int i = 0; i < frames; ++i) {
            const double t =
                (i / 30) * (kDemoTrialSeconds / std::max(1, frames / 30)) + (i % 30) / 30.0;
            painter.Paint(pictures[static_cast<std::size_t>(i)], t);
            truths.push_back(painter.Truth(t));
        }
        std::vector<PupilFrameResult> results(static_cast<std::size_t>(frames));
        std::vector<double> micros;
        double seconds = 0;
        double cpu = 0;
        // The processor time of a pass over the pictures, with or without the iris.
        const auto pass = [&](const PupilTrackerOptions& options) {
            micros.clear();
            const auto start = Clock::now();
            const double cpuStart = CpuSeconds();
            for (int i = 0; i < frames; ++i) {
                const auto t0 = Clock::now();
                results[static_cast<std::size_t>(i)] = FindPupils(
                    pictures[static_cast<std::size_t>(i)],
                    i % 30 ? &results[static_cast<std::size_t>(i - 1)] : nullptr, options);
                micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            cpu = CpuSeconds() - cpuStart;
        };
        PupilTrackerOptions pupilOnly;
        pupilOnly.measureIris = false;
        pass(pupilOnly);
        const double cpuPupilOnly = cpu;
        pass({});
        TrackerScore score;
        for (int i = 0; i < frames; ++i)
            ScoreFrame(score, results[static_cast<std::size_t>(i)],
                       truths[static_cast<std::size_t>(i)]);
        std::sort(micros.begin(), micros.end());
        const double fps = frames / cpu;
        std::printf(
            "%-22s %7.0f frames/s of processor time (goal >= %.0f: %s), %.0f by the wall "
            "clock; median %.0f us, 95th %.0f us, max %.0f us\n",
            s.name, fps, s.goal, fps >= s.goal ? "met" : "MISSED", frames / seconds,
            micros[micros.size() / 2], micros[micros.size() * 95 / 100], micros.back());
        std::printf("%-22s %s\n", "", score.Text().c_str());
        // The iris against the drawn one (11.7 mm at the painter's scale).
        const double irisTruth =
            kDemoIrisDiameterMm * painter.PixelsPerDegree() * 180 / kPi / kDemoRotationRadiusMm;
        std::vector<double> irisErrors;
        int visible = 0;
        for (const PupilFrameResult& r : results)
            for (const PupilObservation& e : r.eyes) {
                visible += e.visible;
                if (e.irisDiameter > 0)
                    irisErrors.push_back(std::abs(e.irisDiameter / irisTruth - 1));
            }
        std::sort(irisErrors.begin(), irisErrors.end());
        std::printf(
            "%-22s iris measured in %zu of %d visible eye-frames, median error %.1f %%, "
            "95th %.1f %%; it costs %.0f us a frame of processor time\n",
            "", irisErrors.size(), visible,
            irisErrors.empty() ? 100.0 : 100 * irisErrors[irisErrors.size() / 2],
            irisErrors.empty() ? 100.0 : 100 * irisErrors[irisErrors.size() * 95 / 100],
            1e6 * (cpu - cpuPupilOnly) / frames);
    }
    return 0;
}
