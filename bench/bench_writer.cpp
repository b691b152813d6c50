// The crash-safe writer against OpenCV's writer, and the start-up repair of a recording cut
// short.
//   bench_writer [--runs N] [--frames N] [--repair-minutes M]
// Figures:
//  - frames a second written at 1280x720 (as a 60 fps recording) by OpenCV's own writer (what
//    recordings used before) and by the program's writer, which hands the file to the system
//    every second; the runs alternate, same frames, same run;
//  - the repair of an M-minute 720p recording whose header was never completed (the file of a
//    killed recording): the time RepairRecording takes.

#include <QCoreApplication>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "video/recordingrepair.h"
#include "video/videoio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Eye-camera-like frames: a dark ground with sensor noise, so the encoder has real work.
std::vector<cv::Mat> Frames(cv::Size size, int count) {
    std::vector<cv::Mat> frames;
    cv::RNG rng(7);
    for (int i = 0; i < count; ++i) {
        cv::Mat f(size, CV_8UC3, cv::Scalar::all(60));
        cv::Mat noise(size, CV_8UC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 12);
        f += noise;
        cv::circle(f, {size.width / 2 + (i % 40) * 3, size.height / 2}, 90, cv::Scalar::all(15),
                   -1);
        frames.push_back(f);
    }
    return frames;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    int frameCount = 600;
    double repairMinutes = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--frames"))
            frameCount = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repair-minutes"))
            repairMinutes = std::atof(argv[i + 1]);
    }
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-writer";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const cv::Size size(1280, 720);
    const std::vector<cv::Mat> frames = Frames(size, 60);
    std::vector<double> opencv, ours;
    for (int r = 0; r < runs; ++r) {
        {
            const fs::path path = folder / "opencv.wmv";
            const auto start = Clock::now();
            cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 60,
                                   size, true);
            for (int n = 0; n < frameCount; ++n)
                writer.write(frames[static_cast<std::size_t>(n) % frames.size()]);
            writer.release();
            opencv.push_back(frameCount / Seconds(start));
        }
        {
            const fs::path path = folder / "ours.wmv";
            const auto start = Clock::now();
            auto writer = NewVideoWriter();
            writer->Open(path.string(), "WMV2", 60, size);
            for (int n = 0; n < frameCount; ++n)
                writer->Write(frames[static_cast<std::size_t>(n) % frames.size()]);
            writer->Release();
            ours.push_back(frameCount / Seconds(start));
        }
    }
    std::printf("720p writing, %d frames, %d runs (frames a second: min / median / max)\n",
                frameCount, runs);
    std::printf("  OpenCV's writer     %6.1f / %6.1f / %6.1f\n",
                *std::min_element(opencv.begin(), opencv.end()), Median(opencv),
                *std::max_element(opencv.begin(), opencv.end()));
    std::printf("  crash-safe writer   %6.1f / %6.1f / %6.1f   (median %.3fx)\n",
                *std::min_element(ours.begin(), ours.end()), Median(ours),
                *std::max_element(ours.begin(), ours.end()), Median(ours) / Median(opencv));
    std::printf("  file sizes: OpenCV %lld bytes, crash-safe %lld bytes\n",
                static_cast<long long>(fs::file_size(folder / "opencv.wmv")),
                static_cast<long long>(fs::file_size(folder / "ours.wmv")));

    // The repair: a recording of the given length whose trailer was never written. Its packets
    // are the real thing: the test frames at 60 a second, cut off by leaving the header as the
    // writer first put it.
    if (repairMinutes > 0) {
        const fs::path path = folder / "0000123420250303090507.wmv";
        const int total = static_cast<int>(repairMinutes * 60 * 60);
        {
            auto writer = NewVideoWriter();
            writer->Open(path.string(), "WMV2", 60, size);
            std::string header;
            for (int n = 0; n < total; ++n) {
                writer->Write(frames[static_cast<std::size_t>(n) % frames.size()]);
                if (n == 0) {
                    // The header as it stands before the file is closed.
                    std::ifstream in(path, std::ios::binary);
                    header.assign(std::istreambuf_iterator<char>(in), {});
                    header.resize(std::min<std::size_t>(header.size(), 16384));
                }
            }
            writer->Release();
            // Put the unfinished header back over the finished one.
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            const std::size_t keep = header.find("\x36\x26\xb2\x75", 30);  // the data object
            out.write(header.data(),
                      static_cast<std::streamsize>(keep == std::string::npos ? 0 : keep));
        }
        const auto bytes = fs::file_size(path);
        std::printf("repair of a %.0f-minute 720p60 recording (%d frames, %.1f MB): ",
                    repairMinutes, total, bytes / 1e6);
        if (!IsUnfinishedRecording(path)) {
            std::printf("could not make the unfinished file\n");
        } else {
            long long kept = 0;
            const auto start = Clock::now();
            const std::string error = RepairRecording(path, kept);
            std::printf("%.2f s, %lld frames kept%s%s\n", Seconds(start), kept,
                        error.empty() ? "" : ", ", error.c_str());
        }
    }
    fs::remove_all(folder);
    return 0;
}
