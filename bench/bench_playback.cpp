// SPDX-License-Identifier: GPL-3.0-or-later
// Review figures on a long recording, through the playback controller and the video area as the
// window uses them: the poster frame of a chosen file, and playing a 60 fps recording (frames
// late or dropped, processor time) against ffmpeg decoding the same file at its own rate (-re).
// Presses on the seek bar are bench_seek's.
//   bench_playback [file] [seconds]   file: a 1280x720 60 fps recording of indexed frames,
//   written there when missing (2 minutes); seconds of playback (default 20). Run it on two
//   cores with "taskset -c 0,1"; the offscreen platform is fine.
// Goal: at most 1% of the frames due late (by more than a frame) or dropped.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "peerprocess.h"
#include "settings/settings.h"
#include "support/indexedframes.h"
#include "video/playbackcontroller.h"
#include "video/recordingreader.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double At(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

void Report(const char* what, const std::vector<double>& ms) {
    std::printf("%s: %zu, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", what, ms.size(),
                At(ms, 0.5), At(ms, 0.9), At(ms, 0.99), At(ms, 1.0));
}

double CpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the user-interface thread's event loop (sleeping between events, as the program does)
// until done() holds after a painted frame, or ms have passed.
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
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-playback";
    const std::string path = argc > 1 ? argv[1] : (folder / "indexed60.wmv").string();
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    g_settings.ResetToDefaults();

    {
        RecordingReader probe;
        if (!probe.Open(path)) {
            fs::create_directories(fs::path(path).parent_path());
            std::printf("writing 2 minutes of 1280x720 frames at 60 fps to %s\n", path.c_str());
            if (!IndexedFrames::Write(path, cv::Size(1280, 720), 2 * 60 * 60, 60.0)) {
                std::printf("cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }

    VideoSurface surface(nullptr);
    surface.resize(1272, 716);
    surface.show();
    PlaybackController playback(&surface);
    const int barLength = 1272;

    // The poster: from the choice of the file to its first frame painted.
    std::vector<double> posterMs;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        playback.SetSelectedPath(path);
        playback.ShowPosterFrame(path);
        surface.repaint();
        posterMs.push_back(Ms(t0));
    }
    Report("poster frame shown", posterMs);
    const int count = playback.FrameCount();
    std::printf("file: %d frames at %.0f fps\n", count, playback.Fps());

    // Playing at 60 fps from the start: each painted frame against its due time, counted from
    // the first painted frame.
    g_settings.SetText(kSlotCaptureFps, "60");
    std::vector<std::pair<quint64, Clock::time_point>> painted;
    QObject::connect(&surface, &VideoSurface::FramePainted,
                     [&](quint64 seq, qint64) { painted.emplace_back(seq, Clock::now()); });
    playback.ResetMarks(barLength);
    const std::uint64_t droppedBefore = surface.DroppedFrames();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    playback.TogglePlayback(barLength);
    RunUntil(
        surface, [] { return false; }, static_cast<int>(seconds * 1000));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wall = Ms(t0) / 1000;
    playback.StopAndJoin();
    const double cpu = CpuSeconds(after) - CpuSeconds(before);

    std::vector<double> lateMs;
    int late = 0;
    if (!painted.empty()) {
        const auto [seq0, time0] = painted.front();
        for (const auto& [seq, time] : painted) {
            const double due = (static_cast<double>(seq) - seq0) * 1000.0 / 60.0;
            const double lateBy =
                std::chrono::duration<double, std::milli>(time - time0).count() - due;
            lateMs.push_back(lateBy);
            late += lateBy > 1000.0 / 60.0;
        }
    }
    const std::uint64_t dropped = surface.DroppedFrames() - droppedBefore;
    const quint64 expected = painted.empty() ? 0 : painted.back().first - painted.front().first + 1;
    std::printf(
        "playback at 60 fps for %.1f s: %zu frames painted of %llu due, %llu dropped, "
        "%d late by more than a frame (%.2f%% late or dropped)\n",
        wall, painted.size(), static_cast<unsigned long long>(expected),
        static_cast<unsigned long long>(dropped), late,
        expected ? 100.0 * (late + dropped) / expected : 0.0);
    Report("  lateness of a painted frame", lateMs);
    std::printf("  processor: %.2f s in %.2f s = %.0f%% of one core\n", cpu, wall,
                100 * cpu / wall);

    const double lateOrDropped = expected ? 100.0 * (late + dropped) / expected : 100.0;
    std::printf("  goal: at most 1%% late or dropped: %s\n",
                lateOrDropped <= 1.0 ? "met" : "GOAL MISSED");

    // The peer: ffmpeg decoding the same file for the same time at the file's own rate.
    const std::string secs = std::to_string(static_cast<int>(seconds));
    const PeerRun ffmpeg = RunPeer({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-t", secs,
                                    "-i", path, "-f", "null", "-"});
    if (ffmpeg.ran && ffmpeg.seconds >= 0.9 * seconds)
        std::printf(
            "peer ffmpeg -re (decoding at the file's rate, nothing shown): %.2f s in %.2f s = "
            "%.0f%% of one core; the playback took %.1fx its processor time\n",
            ffmpeg.cpu, ffmpeg.seconds, 100 * ffmpeg.cpu / ffmpeg.seconds,
            ffmpeg.cpu > 0 ? cpu / ffmpeg.cpu : 0.0);
    else
        std::printf("peer ffmpeg -re did not play the file (%s)\n",
                    ffmpeg.ran ? "ended early" : "failed");
    return 0;
}
