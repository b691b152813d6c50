// SPDX-License-Identifier: GPL-3.0-or-later
// The re-encoding of the trim and the ID change on a 60 s 1280x720 recording made by the program
// (camera-like pictures with sensor noise, at the program's bit rate), against two peers run on
// the same file in the same conditions:
//  - a bare OpenCV read + caption + write loop (goal: the job at least as fast, >= 1.0x);
//  - ffmpeg's own WMV2 encoder with the program's settings (the bit rate the writer takes from
//    the file's frame rate, the same tolerance, qmin and group of pictures): goal, the job's
//    processor time at most 1.1x ffmpeg's.
// Each side runs in a process of its own, so that its wall and processor seconds are its own;
// the three start together in each run, so that load from elsewhere falls on all of them at the
// same moments (on a shared machine, processor times of runs taken in turn differ by a quarter);
// the runs go once without and once with a live view painting at 30 fps in this process (the
// window's real case).
//   bench_reencode [--runs N] [file]   (the recording is written there when missing)

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "bench_videosource.h"
#include "peerprocess.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/headmodel.h"
#include "video/pipeline.h"
#include "video/recordingreader.h"
#include "video/reencodejob.h"
#include "video/videoio.h"
#include "video/videosurface.h"

namespace fs = std::filesystem;

namespace {
constexpr int kNewId = 5678;
constexpr double kFps = 30;

// Runs the commands side by side, started together, while the event loop of this process goes on
// (the live view is painted): the same load falls on each of them at the same moments. Returns
// what each took.
std::vector<PeerRun> RunTogether(const std::vector<std::vector<std::string>>& commands) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& args : commands)
        pids.push_back(StartPeer(args));
    std::vector<PeerRun> runs(commands.size());
    std::size_t left = commands.size();
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (pids[i] < 0)
            --left;
    while (left > 0) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] < 0)
                continue;
            int status = 0;
            rusage usage{};
            const pid_t done = wait4(pids[i], &status, WNOHANG, &usage);
            if (done == 0)
                continue;
            --left;
            pids[i] = -1;
            if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                continue;
            runs[i].ran = true;
            runs[i].cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            runs[i].seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return runs;
}

// The bit rate the program's writer gives a file of this rate and size (see AvFileWriter).
long long ProgramBitRate(double fps, cv::Size size) {
    const double bitrate = std::min(fps * size.width * size.height, INT_MAX / 2.0);
    const long long nominal = static_cast<long long>(bitrate + 0.5);
    long long bits = std::min<long long>(nominal + nominal / 2, INT_MAX);
    return std::min<long long>(bits + static_cast<long long>(bitrate / 2), INT_MAX);
}

// A minute of camera-like pictures written by the program's own writer.
bool WriteRecording(const std::string& path, int frames) {
    const std::vector<cv::Mat> pictures = MakeCameraFrames(1280, 720, 30);
    auto writer = NewVideoWriter();
    const std::string temp = path + ".part.wmv";
    if (!writer->Open(temp, "WMV2", kFps, cv::Size(1280, 720)))
        return false;
    for (int i = 0; i < frames; ++i)
        writer->Write(pictures[static_cast<std::size_t>(i) % pictures.size()]);
    writer->Release();
    std::error_code ec;
    fs::rename(temp, path, ec);
    return writer->Error() == 0 && !ec;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child's sides. The job's processor seconds from its start to its end (the program has
// its video module loaded long before) go to the report file.
int RunJob(const std::string& report, const std::string& source, const std::string& target) {
    VideoIoAvailable();
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    const double cpu0 = CpuSeconds();
    const std::string error =
        ReencodeJob::Copy({source, target, 0, -1, kNewId}, cancel, done, total);
    std::ofstream(report) << CpuSeconds() - cpu0 << "\n";
    if (!error.empty())
        std::fprintf(stderr, "re-encoding failed: %s\n", error.c_str());
    return error.empty() ? 0 : 1;
}

int RunBare(const std::string& source, const std::string& target) {
    cv::VideoCapture in(source);
    cv::VideoWriter out(target, cv::VideoWriter::fourcc('W', 'M', 'V', '2'), kFps,
                        cv::Size(1280, 720), true);
    cv::Mat frame;
    const std::string idText = IdCaptionText(kNewId);
    while (in.read(frame)) {
        DrawCaptions(frame, false, true, idText, std::tm{}, frame.cols, frame.rows);
        out.write(frame);
    }
    return out.isOpened() ? 0 : 1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string Load() {
    double load[3] = {};
    if (getloadavg(load, 3) < 1)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", load[0]);
    return text;
}

// A camera that gives a copy of the next picture every 1/fps seconds, for as long as it is read.
class ClockedSource : public FrameSource {
public:
    ClockedSource(const std::vector<cv::Mat>& frames, double fps) : m_frames(frames), m_fps(fps) {}
    bool Open() override {
        m_start = std::chrono::steady_clock::now();
        return true;
    }
    void Read(cv::Mat& frame) override {
        std::this_thread::sleep_until(
            m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(m_next / m_fps)));
        m_frames[static_cast<std::size_t>(m_next++) % m_frames.size()].copyTo(frame);
    }
    void Release() override {}
    bool Paced() const override { return true; }

private:
    const std::vector<cv::Mat>& m_frames;
    double m_fps;
    long long m_next = 0;
    std::chrono::steady_clock::time_point m_start;
};

struct Side {
    const char* name;
    std::vector<std::string> args;
    PeerRun last;
};
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_settings.ResetToDefaults();
    g_settings.SetText(kSlotCaptureFps, "30");
    g_settings.SetText(kSlotWriteId, "1");
    if (argc == 5 && !std::strcmp(argv[1], "--job"))
        return RunJob(argv[2], argv[3], argv[4]);
    if (argc == 4 && !std::strcmp(argv[1], "--bare"))
        return RunBare(argv[2], argv[3]);

    QApplication app(argc, argv);
    InitHeadModel();
    int runs = 3;
    std::string source;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            source = argv[i];
    }
    const fs::path folder = fs::temp_directory_path() / "kiravo-bench-reencode";
    fs::create_directories(folder);
    if (source.empty())
        source = (folder / "0000012320250303090507.wmv").string();
    RecordingReader probe;
    if (!probe.Open(source) &&
        (!WriteRecording(source, static_cast<int>(60 * kFps)) || !probe.Open(source))) {
        std::printf("cannot write %s\n", source.c_str());
        return 1;
    }
    const int frames = probe.FrameCount();
    const cv::Size size(1280, 720);
    const long long bits = ProgramBitRate(probe.Fps(), size);
    std::printf("%s: %d frames at %.0f fps, %.1f Mbit/s in the file; encoders at %.1f Mbit/s\n",
                source.c_str(), frames, probe.Fps(),
                fs::file_size(source) * 8.0 / (frames / probe.Fps()) / 1e6, bits / 1e6);
    probe.Close();

    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string out = (folder / "0000567820250303090507.wmv").string();
    const std::string jobReport = (folder / "job-cpu.txt").string();
    std::vector<Side> sides = {
        {"job", {self, "--job", jobReport, source, out}, {}},
        {"bare", {self, "--bare", source, out}, {}},
        {"ffmpeg",
         {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-an", "-c:v", "wmv2",
          "-b:v", std::to_string(bits), "-bt", std::to_string(bits), "-qmin", "3", "-g", "12", out},
         {}},
    };

    // The live view: a camera at 30 fps painted into a window-sized surface, in the runs "with
    // live view" only.
    VideoSurface surface(nullptr);
    surface.resize(1272, 716);
    surface.show();
    const std::vector<cv::Mat> cameraFrames = MakeCameraFrames(1280, 720, 30);
    std::atomic<bool> running{false};
    ClockedSource camera(cameraFrames, 30);
    std::thread live;

    bool missed = false;
    for (int withLive = 0; withLive < 2; ++withLive) {
        if (withLive) {
            running = true;
            live = std::thread([&] {
                RunLiveView(camera, running, [&](const cv::Mat& frame, const FrameStamp& stamp) {
                    surface.Present(frame, stamp);
                });
            });
        }
        std::vector<double> cpuRatio, speedRatio, jobCpu, ffmpegCpu, jobWall, bareWall;
        std::printf("\n%s:\n", withLive ? "with a live view at 30 fps beside it" : "alone");
        for (int r = 0; r < runs; ++r) {
            const auto droppedBefore = surface.DroppedFrames();
            // Each side writes a file of its own.
            std::vector<std::vector<std::string>> commands;
            for (std::size_t k = 0; k < sides.size(); ++k) {
                commands.push_back(sides[k].args);
                commands.back().back() = (folder / (std::to_string(k) + ".wmv")).string();
            }
            const std::vector<PeerRun> together = RunTogether(commands);
            for (std::size_t k = 0; k < sides.size(); ++k) {
                fs::remove(commands[k].back());
                sides[k].last = together[k];
                if (!together[k].ran)
                    std::printf("  %s FAILED\n", sides[k].name);
            }
            const PeerRun& job = sides[0].last;
            const PeerRun& bare = sides[1].last;
            const PeerRun& ffmpeg = sides[2].last;
            if (!job.ran || !bare.ran || !ffmpeg.ran) {
                missed = true;
                continue;
            }
            double copyCpu = 0;
            std::ifstream(jobReport) >> copyCpu;
            jobCpu.push_back(copyCpu / frames * 1000);
            ffmpegCpu.push_back(ffmpeg.cpu / frames * 1000);
            jobWall.push_back(job.seconds);
            bareWall.push_back(bare.seconds);
            cpuRatio.push_back(copyCpu / ffmpeg.cpu);
            speedRatio.push_back(bare.seconds / job.seconds);
            std::printf(
                "  run %d (load %s): job %.2f s, %.2f ms CPU a frame (%.2f with its process's "
                "start); bare loop %.2f s, %.2f ms; ffmpeg %.2f s, %.2f ms (its whole process); "
                "live view dropped %llu\n",
                r + 1, Load().c_str(), job.seconds, copyCpu / frames * 1000,
                job.cpu / frames * 1000, bare.seconds, bare.cpu / frames * 1000, ffmpeg.seconds,
                ffmpeg.cpu / frames * 1000,
                static_cast<unsigned long long>(surface.DroppedFrames() - droppedBefore));
        }
        if (cpuRatio.empty())
            continue;
        const auto [cpuMin, cpuMax] = std::minmax_element(cpuRatio.begin(), cpuRatio.end());
        const auto [spMin, spMax] = std::minmax_element(speedRatio.begin(), speedRatio.end());
        const bool speedOk = *spMin >= 1.0;
        const bool cpuOk = *cpuMax <= 1.1;
        missed = missed || !speedOk || !cpuOk;
        std::printf(
            "  speed against the bare loop (its wall time / the job's), min/median/max: "
            "%.2f / %.2f / %.2f x   goal >= 1.0x in every run%s\n",
            *spMin, Median(speedRatio), *spMax, speedOk ? "" : "   GOAL MISSED");
        std::printf(
            "  CPU against ffmpeg (the job's / ffmpeg's), min/median/max: "
            "%.2f / %.2f / %.2f x   goal <= 1.1x in every run%s\n",
            *cpuMin, Median(cpuRatio), *cpuMax, cpuOk ? "" : "   GOAL MISSED");
        std::printf(
            "  medians: job %.2f s and %.2f ms CPU a frame, bare loop %.2f s, ffmpeg "
            "%.2f ms CPU a frame\n",
            Median(jobWall), Median(jobCpu), Median(bareWall), Median(ffmpegCpu));
    }
    running = false;
    if (live.joinable())
        live.join();
    std::printf("\n%s\n", missed ? "GOAL MISSED" : "all goals met");
    return 0;
}
