// SPDX-License-Identifier: GPL-3.0-or-later
// Seek bar figures as the operator meets them: from a press on the seek bar to the frame of that
// pixel painted, through the playback controller and the video area the window uses, on a
// recording like a real one (the demo camera's eye with sensor noise, written by the program's
// own writer at the recording's bit rate), at 60 and at 30 frames per second.
//   bench_seek [seconds] [presses] [folder]   recordings of that length (default 120 s) at
//   1280x720; that many presses on each (default 300); with a folder, the recordings are kept
//   there and reused by the next run.
// Goal: median < 60 ms and p99 < 150 ms on both files. Drags follow (release to the frame
// painted), figures without a goal.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "video/democamera.h"
#include "video/playbackcontroller.h"
#include "video/recordingreader.h"
#include "video/videoio.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr double kGoalMedianMs = 60;
constexpr double kGoalP99Ms = 150;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double At(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// The frame's number in sixteen 32-pixel blocks along the bottom edge, on macroblock
// boundaries, outside the eye; only their middles are read back.
constexpr int kBits = 16;
cv::Rect IndexBlock(cv::Size size, int bit) {
    return {32 + 32 * bit, (size.height - 48) / 16 * 16, 32, 32};
}

void PaintIndex(cv::Mat& frame, int index) {
    for (int bit = 0; bit < kBits; ++bit)
        frame(IndexBlock(frame.size(), bit)).setTo(cv::Scalar::all((index >> bit) & 1 ? 240 : 15));
}

int DecodeIndex(const cv::Mat& frame) {
    if (frame.empty())
        return -1;
    int index = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const cv::Rect b = IndexBlock(frame.size(), bit);
        const cv::Rect middle(b.x + 8, b.y + 8, 16, 16);
        index |= (cv::mean(frame(middle))[0] > 128 ? 1 : 0) << bit;
    }
    return index;
}

// The demo eye with the grain of an infrared sensor (a different pattern in each frame),
// through the program's writer: the file has the recording's bit rate and group of pictures.
bool WriteRecording(const std::string& path, cv::Size size, double fps, int count) {
    auto writer = NewVideoWriter();
    if (!writer->Open(path, "WMV2", fps, size))
        return false;
    const DemoEyePainter painter(size);
    std::vector<cv::Mat> grain(16);
    cv::RNG rng(25);
    for (cv::Mat& g : grain) {
        g.create(size, CV_8UC3);
        rng.fill(g, cv::RNG::NORMAL, 0, 6);  // unsigned: the negative half clips to 0
    }
    cv::Mat frame;
    for (int n = 0; n < count; ++n) {
        painter.Paint(frame, n / fps);
        cv::add(frame, grain[static_cast<std::size_t>(n) % grain.size()], frame);
        PaintIndex(frame, n);
        writer->Write(frame);
    }
    writer->Release();
    return true;
}

// Runs the UI thread's event loop until done() holds after a painted frame, or ms have passed.
template <class Done>
bool RunUntil(VideoSurface& surface, Done done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(&surface, &VideoSurface::FramePainted, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
    QObject::disconnect(connection);
    return done();
}

bool Presses(const std::string& path, double fps, int presses) {
    VideoSurface surface(nullptr);
    surface.resize(1272, 716);
    surface.show();
    PlaybackController playback(&surface);
    const int barLength = 1272;
    playback.SetSelectedPath(path);
    playback.ShowPosterFrame(path);
    const int count = playback.FrameCount();
    quint64 paintedSeq = 0;
    QObject::connect(&surface, &VideoSurface::FramePainted,
                     [&](quint64 seq, qint64) { paintedSeq = seq; });
    playback.ResetMarks(barLength);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyPixel(0, barLength);
    std::vector<double> ms;
    int wrong = 0;
    int lastFrame = -1;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    while (static_cast<int>(ms.size()) < presses) {
        const int p = anyPixel(random);
        const int k =
            std::min(count - 1, static_cast<int>(static_cast<long long>(p) * count / barLength));
        if (k == lastFrame)
            continue;
        lastFrame = k;
        const auto t0 = Clock::now();
        playback.PressOnBar(p, barLength);
        playback.ReleaseOnBar(p);
        if (!RunUntil(
                surface, [&] { return paintedSeq == static_cast<quint64>(k) + 1; }, 5000) ||
            DecodeIndex(surface.CurrentFrame()) != k)
            ++wrong;
        ms.push_back(Ms(t0));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    // Drags: the pointer moves 24 pixels every 16 ms (a screen refresh) for 20 moves, either
    // way, and lets go; from the release to the released frame painted. Frames the drag passed
    // and left are not decoded to the end.
    std::vector<double> dragMs;
    int dragWrong = 0;
    const int drags = std::max(10, presses / 5);
    std::uniform_int_distribution<int> dragStart(40 + 20 * 24, barLength - 40 - 20 * 24);
    for (int d = 0; d < drags; ++d) {
        const int step = d % 2 == 0 ? 24 : -24;
        int p = dragStart(random);
        playback.PressOnBar(p, barLength);
        for (int move = 0; move < 20; ++move) {
            p += step;
            playback.DragOnBar(p);
            QEventLoop wait;
            QTimer::singleShot(16, &wait, &QEventLoop::quit);
            wait.exec();
        }
        const int k =
            std::min(count - 1, static_cast<int>(static_cast<long long>(p) * count / barLength));
        const auto t0 = Clock::now();
        playback.ReleaseOnBar(p);
        if (!RunUntil(
                surface, [&] { return paintedSeq == static_cast<quint64>(k) + 1; }, 5000) ||
            DecodeIndex(surface.CurrentFrame()) != k)
            ++dragWrong;
        dragMs.push_back(Ms(t0));
    }
    playback.StopAndJoin();
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    const double median = At(ms, 0.5);
    const double p99 = At(ms, 0.99);
    const bool met = median < kGoalMedianMs && p99 < kGoalP99Ms && wrong == 0;
    std::printf(
        "press on the bar to that frame painted, 1280x720 at %.0f fps: %zu presses, median %.1f "
        "ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms, CPU %.1f ms a press, wrong frames %d; goal "
        "median < %.0f ms, p99 < %.0f ms, none wrong: %s\n",
        fps, ms.size(), median, At(ms, 0.9), p99, At(ms, 1.0), 1000 * cpu / ms.size(), wrong,
        kGoalMedianMs, kGoalP99Ms, met ? "met" : "GOAL MISSED");
    std::printf(
        "  drags of 20 moves a refresh apart, release to that frame painted: %zu, median %.1f "
        "ms, p90 %.1f ms, max %.1f ms, wrong frames %d\n",
        dragMs.size(), At(dragMs, 0.5), At(dragMs, 0.9), At(dragMs, 1.0), dragWrong);
    return met && dragWrong == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_settings.ResetToDefaults();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
    const int presses = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;
    const bool keep = argc > 3;
    const fs::path folder =
        keep ? fs::path(argv[3]) : fs::temp_directory_path() / "kiravo-bench-seek";
    fs::create_directories(folder);
    const cv::Size size(1280, 720);
    for (const double fps : {60.0, 30.0}) {
        const int count = static_cast<int>(seconds * fps);
        const std::string path = (folder / ("eye" + std::to_string(static_cast<int>(fps)) + "-" +
                                            std::to_string(count) + ".wmv"))
                                     .string();
        RecordingReader probe;
        if (!probe.Open(path) || probe.FrameCount() != count) {
            const auto t0 = Clock::now();
            if (!WriteRecording(path, size, fps, count)) {
                std::printf("cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("wrote %d frames %dx%d at %.0f fps (%.1f MB) in %.1f s\n", count,
                        size.width, size.height, fps, fs::file_size(path) / 1e6, Ms(t0) / 1000);
        }
        probe.Close();
        Presses(path, fps, presses);
    }
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
