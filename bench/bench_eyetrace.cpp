// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line eye analysis against FFmpeg's own decoding of the same file.
//   bench_eyetrace [--runs N] [--seconds S] [--keep FOLDER] [FILE ...]
// Without files it writes eye videos as the program records them (WMV2, 30 frames a second) at
// 640x480 and 1280x720, and an MPEG-4 one at 640x480, S seconds each (default 40); --keep writes
// them into FOLDER and leaves them there (for a profiler).
// Figures per file, best of N runs (default 3), both timed in the same run:
//  - kiravo-eyetrace --summary FILE: seconds and frames a second (goals: >= 300 at 640x480,
//    >= 120 at 1280x720);
//  - ffmpeg -i FILE -f null -: seconds, and the ratio of the two (goal: <= 3).

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// An infrared-looking eye with a sawtooth nystagmus, lids and a glint, and sensor noise.
bool WriteEyeVideo(const std::string& path, const char* fourcc, cv::Size size, double fps,
                   int frames) {
    cv::VideoWriter writer(
        path, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps, size);
    if (!writer.isOpened())
        return false;
    const double scale = size.height / 480.0;
    cv::Mat frame(size, CV_8UC3), noise(size, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        const double t = i / fps;
        const double phase = std::fmod(t, 0.4) / 0.4;  // 8°/s slow phase, then a fast return
        const cv::Point2d c(size.width / 2.0 + (40 - 80 * phase) * scale,
                            size.height / 2.0 + 10 * std::sin(t) * scale);
        frame.setTo(cv::Scalar(150, 150, 150));
        cv::circle(frame, c, static_cast<int>(110 * scale), cv::Scalar(95, 95, 95), cv::FILLED,
                   cv::LINE_AA);
        cv::circle(frame, c, static_cast<int>(40 * scale), cv::Scalar(25, 25, 25), cv::FILLED,
                   cv::LINE_AA);
        cv::circle(frame, c + cv::Point2d(15 * scale, -12 * scale), static_cast<int>(5 * scale),
                   cv::Scalar(250, 250, 250), cv::FILLED, cv::LINE_AA);
        cv::rectangle(frame, cv::Rect(0, 0, size.width, static_cast<int>(size.height * 0.22)),
                      cv::Scalar(120, 120, 120), cv::FILLED);
        cv::randn(noise, 0, 4);
        frame += noise;
        writer.write(frame);
    }
    return true;
}

double TimeCommand(const std::string& command, std::string* output) {
    const auto start = Clock::now();
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        if (output)
            output->append(buffer, n);
    const int status = pclose(p);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

long long FramesOf(const std::string& summary) {
    const char* key = std::strstr(summary.c_str(), "\"frames\":");
    return key ? std::atoll(key + 9) : 0;
}

cv::Size SizeOf(const std::string& path) {
    cv::VideoCapture cap(path);
    return {static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)),
            static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT))};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    double seconds = 40;
    std::vector<std::string> files;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else
            files.emplace_back(argv[i]);
    }
    fs::path folder;
    if (files.empty()) {
        folder = !keep.empty()
                     ? keep
                     : fs::temp_directory_path() / ("bench_eyetrace." + std::to_string(getpid()));
        fs::create_directories(folder);
        const int frames = static_cast<int>(seconds * 30);
        struct Made {
            const char* name;
            const char* fourcc;
            cv::Size size;
        };
        for (const Made& m : {Made{"eyes-640x480.wmv", "WMV2", {640, 480}},
                              Made{"eyes-1280x720.wmv", "WMV2", {1280, 720}},
                              Made{"eyes-640x480.mp4", "mp4v", {640, 480}}}) {
            const std::string path = (folder / m.name).string();
            if (WriteEyeVideo(path, m.fourcc, m.size, 30, frames))
                files.push_back(path);
            else
                std::printf("could not write %s\n", m.name);
        }
    }

    std::printf("%-22s %9s %7s %10s %9s %10s %7s  goals\n", "file", "size", "frames", "eyetrace s",
                "frames/s", "ffmpeg s", "ratio");
    bool allMet = true;
    for (const std::string& file : files) {
        double best = 1e30, bestFfmpeg = 1e30;
        long long frames = 0;
        for (int r = 0; r < runs; ++r) {
            std::string summary;
            const double t =
                TimeCommand(std::string(KIRAVO_EYETRACE) + " --summary " + Quoted(file), &summary);
            const double f = TimeCommand(
                "ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - 2>&1", nullptr);
            if (t < 0 || f < 0) {
                std::printf("%s: a command failed\n", file.c_str());
                break;
            }
            frames = FramesOf(summary);
            best = std::min(best, t);
            bestFfmpeg = std::min(bestFfmpeg, f);
        }
        if (frames == 0)
            continue;
        const cv::Size size = SizeOf(file);
        const double fps = static_cast<double>(frames) / best;
        const double ratio = best / bestFfmpeg;
        const double goalFps = size.height >= 720 ? 120 : 300;
        const bool met = fps >= goalFps && ratio <= 3;
        allMet = allMet && met;
        std::printf("%-22s %4dx%-4d %7lld %10.3f %9.0f %10.3f %7.2f  >=%.0f frames/s, <=3x: %s\n",
                    fs::path(file).filename().string().c_str(), size.width, size.height, frames,
                    best, fps, bestFfmpeg, ratio, goalFps, met ? "met" : "NOT met");
    }
    std::printf("all goals %s\n", allMet ? "met" : "NOT met");
    if (!folder.empty() && keep.empty())
        fs::remove_all(folder);
    return 0;
}
