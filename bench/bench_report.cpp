// SPDX-License-Identifier: GPL-3.0-or-later
// The examination report of a day: 6 recordings of 2 minutes (the demo camera's two eyes,
// 640x480, 30 frames a second), their analyses in the cache.
//   bench_report [--runs N] [--seconds S]
// Figure: seconds from the request to the PDF written (the cache read, a still of each, the
// pages drawn and the file renamed into place), median and slowest of N runs (default 5).
// Goal: < 2 s. Also printed: the one analysis the cache was filled from, for the uncached case
// (its time per recording plus the report's).

#include <QGuiApplication>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/analysisjob.h"
#include "report/reportjob.h"
#include "video/democamera.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool WriteDemoRecording(const fs::path& path, double seconds) {
    const cv::Size size(640, 480);
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 30.0, size);
    if (!writer.isOpened())
        return false;
    DemoEyePainter painter(size, DemoScenario::Nystagmus, 2);
    cv::Mat frame;
    for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
        painter.Paint(frame, i / 30.0);
        writer.write(frame);
    }
    writer.release();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double seconds = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const fs::path folder =
        fs::temp_directory_path() / ("bench_report." + std::to_string(getpid()));
    fs::create_directories(folder / "gazou");
    const AnalysisCache cache(folder / "cache");
    const fs::path original = folder / "original.wmv";
    std::printf("writing a %.0f s recording ...\n", seconds);
    if (!WriteDemoRecording(original, seconds)) {
        std::fprintf(stderr, "bench_report: cannot write %s\n", original.c_str());
        return 1;
    }
    std::string error;
    const auto analysed = Clock::now();
    const auto analysis =
        AnalyseRecordingFile(original, {}, nullptr, nullptr, nullptr, nullptr, nullptr, error);
    const double analysisS = Seconds(Clock::now() - analysed);
    if (!analysis) {
        std::fprintf(stderr, "bench_report: %s\n", error.c_str());
        return 1;
    }
    // Six recordings of the day, each with its analysis under its own key.
    ReportRequest request;
    for (int r = 0; r < 6; ++r) {
        char name[64];
        std::snprintf(name, sizeof name, "12345678202612171%d0000.wmv", r);
        const fs::path copy = folder / "gazou" / name;
        fs::copy_file(original, copy);
        const RecordingKey key = *KeyOfRecording(copy);
        AnalysisResult result = *analysis;
        result.sourceName = key.name;
        result.sourceSize = key.size;
        result.sourceModified = key.modified;
        cache.Store(result);
        request.recordings.push_back({copy, r == 1 ? "右向き眼振 (demo)" : "demo"});
    }
    request.header.clinicName = "Bench clinic";
    request.output = folder / "reports" / "12345678_20261217.pdf";

    std::vector<double> times;
    int pages = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        error = MakeReport(request, &cache, nullptr, nullptr, &pages);
        times.push_back(Seconds(Clock::now() - start));
        if (!error.empty()) {
            std::fprintf(stderr, "bench_report: %s\n", error.c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("analysis of one %.0f s recording (uncached): %.2f s\n", seconds, analysisS);
    std::printf(
        "report of 6 cached recordings of %.0f s: median %.3f s, slowest %.3f s "
        "(%d runs; goal < 2 s) - %d pages, %.0f kB\n",
        seconds, times[times.size() / 2], times.back(), runs, pages,
        fs::file_size(request.output) / 1024.0);
    fs::remove_all(folder);
    return 0;
}
