// SPDX-License-Identifier: GPL-3.0-or-later
// The DICOM conversion of a 60 s 1280x720 recording at 30 frames a second (the demo camera's two
// eyes with a camera's noise, WMV2 as the recorder writes it): decoding, H.264 encoding and
// wrapping, timed over three runs. Goal: at least 2x real time on the wall clock. The processor
// time of the conversion is printed beside it: on a machine shared with other work the wall clock
// says more of the others than of the conversion (the load average is printed too).
//   bench_dicom [recording]   (written into the temporary folder when missing)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pacs/dicomconvert.h"
#include "video/democamera.h"
#include "video/videoio.h"

namespace fs = std::filesystem;

namespace {

constexpr double kFps = 30.0;
constexpr int kSeconds = 60;
constexpr double kGoal = 2.0;

bool WriteRecording(const fs::path& path) {
    const cv::Size size(1280, 720);
    auto writer = NewVideoWriter();
    if (!writer->Open(path.string(), "WMV2", kFps, size))
        return false;
    const DemoEyePainter painter(size, DemoScenario::Nystagmus, 2);
    cv::Mat frame;
    cv::Mat noise(size, CV_8UC3);
    for (int n = 0; n < kSeconds * kFps; ++n) {
        painter.Paint(frame, n / kFps);
        // An infrared camera's sensor noise, which costs an encoder most of its work.
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        writer->Write(frame);
    }
    writer->Release();
    return writer->Error() == 0;
}

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-dicom";
    fs::create_directories(folder);
    const fs::path source = argc > 1 ? fs::path(argv[1]) : folder / "0001234520261217103045.wmv";
    if (!fs::exists(source) && !WriteRecording(source)) {
        std::printf("cannot write %s\n", source.c_str());
        return 1;
    }
    ExportSettings settings;
    settings.uidRoot = "1.2.826.0.1.3680043.10.999";
    settings.clinicName = "Bench";
    std::vector<double> speeds;
    for (int run = 0; run < 3; ++run) {
        const fs::path out = folder / ("out" + std::to_string(run));
        fs::remove_all(out);
        fs::create_directories(out);
        const double processorStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        const DicomObjectResult result = WriteRecordingObjects(source, settings, out, {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.error.empty() || result.files.empty()) {
            std::printf("conversion failed: %s\n", result.error.c_str());
            return 1;
        }
        const double processor = ProcessorSeconds() - processorStart;
        const double speed = kSeconds / seconds;
        speeds.push_back(speed);
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf(
            "run %d: %.2f s for %d s of video (%.2f x real time); processor %.2f s (%.2f x real "
            "time on one core); object %.1f MB; load average %.1f\n",
            run + 1, seconds, kSeconds, speed, processor, kSeconds / processor,
            fs::file_size(result.files[0]) / 1e6, load[0]);
        fs::remove_all(out);
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf(
        "conversion speed x real time: min %.2f, median %.2f, max %.2f (goal >= %.1f): %s\n",
        speeds.front(), speeds[1], speeds.back(), kGoal,
        speeds.front() >= kGoal ? "met" : "NOT met");
    return 0;
}
