// SPDX-License-Identifier: GPL-3.0-or-later
// The crash-safe writer against OpenCV's writer, and the start-up repair of a recording cut
// short.
//   bench_writer [--runs N] [--frames N] [--repair-minutes M] [--repair-runs N] [--kill-runs K]
// Figures:
//  - frames a second written at 1280x720 (as a 60 fps recording) by OpenCV's own writer (what
//    recordings used before) and by the program's writer, which hands the file to the system
//    every second; the runs alternate, same frames, same run;
//  - the repair of an M-minute 720p recording whose header was never completed (the file of a
//    killed recording, on the disk and out of the cache as at the next start): the time
//    RepairRecording takes, over N runs;
//  - the time to open that recording and read the frame 5 before its end, as the writer closed
//    it (with its index) and as repaired;
//  - a real writer killed: a child process records 720p frames at 60 a second with the
//    program's writer and is killed (SIGKILL) at a random moment, K runs (--kill-runs, 0 to
//    leave out); each file is repaired as at the next start. Per run: the frames the writer had
//    taken before the kill, the frames kept, whether the repaired file opens with that many
//    frames and its last one reads, and the repair's time. A file that can't be repaired or that
//    loses more than the writer may hold back (the second since its last hand-over to the system,
//    and the frames in hand) is a FAULT.
//   bench_writer --record FILE   the child: records until killed, printing each frame it wrote

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "video/recordingreader.h"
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

// The GUID that starts the data object, after the header.
const std::string kDataObject("\x36\x26\xb2\x75\x8e\x66\xcf\x11", 8);

// Puts the file on the disk and out of the page cache, as a recording found at a start is.
void DropFromCache(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The file as a killed writer leaves it: the header it wrote first (which counts no packets), and
// nothing after the packets. False when the file is not one the writer closed.
bool LeaveUnfinished(const fs::path& path, const std::string& header) {
    std::string current(header.size(), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(current.data(), static_cast<std::streamsize>(current.size())))
            return false;
    }
    // The packets end where the data object's size (written at the close) says.
    const std::size_t data = header.size() - 50;
    std::uint64_t dataSize = 0;
    for (int i = 7; i >= 0; --i)
        dataSize = (dataSize << 8) | static_cast<unsigned char>(current[data + 16 + i]);
    if (dataSize <= 50 || current.compare(data, 8, kDataObject) != 0)
        return false;
    std::error_code ec;
    fs::resize_file(path, data + dataSize, ec);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    return !ec && out.good();
}

struct SeekTime {
    double open = 0;
    double seek = 0;
    bool found = false;
};

// Opens the recording and reads the frame 5 before its end, the file out of the cache first.
SeekTime TimeSeekNearEnd(const fs::path& path) {
    DropFromCache(path);
    SeekTime t;
    RecordingReader reader;
    auto start = Clock::now();
    if (!reader.Open(path.string()))
        return t;
    t.open = Seconds(start);
    cv::Mat frame;
    start = Clock::now();
    t.found = reader.ReadFrame(reader.FrameCount() - 5, frame) && !frame.empty();
    t.seek = Seconds(start);
    return t;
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

constexpr double kKillFps = 60;

// The child of the kill runs: records at kKillFps until it is killed, a line with the count of
// frames the writer has taken after each (the first line, 0, once the file is open).
int RecordUntilKilled(const char* path) {
    const cv::Size size(1280, 720);
    const std::vector<cv::Mat> frames = Frames(size, 30);
    auto writer = NewVideoWriter();
    if (!writer->Open(path, "WMV2", kKillFps, size))
        return 1;
    std::printf("0\n");
    std::fflush(stdout);
    const auto start = Clock::now();
    for (long n = 0;; ++n) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(n / kKillFps)));
        writer->Write(frames[static_cast<std::size_t>(n) % frames.size()]);
        std::printf("%ld\n", n + 1);
        std::fflush(stdout);
    }
}

// The last count the child printed, reading its pipe for wait seconds, or (wait < 0) to its end.
long ReadCounts(int fd, long last, double wait) {
    std::string pending;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::max(wait, 0.0)));
    while (wait < 0 || Clock::now() < until) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                last = std::atol(pending.substr(0, lf).c_str());
                pending.erase(0, lf + 1);
            }
        } else if (n < 0 && errno == EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            break;
        }
    }
    return last;
}

struct KillRun {
    bool started = false;
    double killedAfter = 0;  // seconds of recording
    long written = 0;        // frames the writer had taken
    long kept = -1;          // frames the repair kept; -1 when it failed
    bool unfinished = false;
    std::string error;
    double repairSeconds = 0;
    bool playable = false;
    long readable = 0;       // frames the repaired file says it has
    long long cutBytes = 0;  // what the repair cut off the end (a part of a packet)
    bool inPlace = true;     // mended in place rather than written anew
};

KillRun KillAndRepair(const fs::path& path, std::mt19937& rng) {
    KillRun run;
    fs::remove(path);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", "bench_writer", "--record", path.c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Its first line: the file is open.
    const auto opening = Clock::now();
    long count = -1;
    while (count < 0 && Seconds(opening) < 30 && ::waitpid(pid, nullptr, WNOHANG) == 0)
        count = ReadCounts(fds[0], -1, 0.01);
    if (count < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        return run;
    }
    run.started = true;
    const double killAt = std::uniform_real_distribution<double>(0.3, 6.0)(rng);
    const auto recording = Clock::now();
    count = ReadCounts(fds[0], count, killAt);
    ::kill(pid, SIGKILL);
    run.killedAfter = Seconds(recording);
    ::waitpid(pid, nullptr, 0);
    // What it printed before it died.
    ::fcntl(fds[0], F_SETFL, 0);
    run.written = ReadCounts(fds[0], count, -1);
    ::close(fds[0]);

    DropFromCache(path);
    run.unfinished = IsUnfinishedRecording(path.string());
    long long kept = 0;
    struct stat before {};
    ::stat(path.c_str(), &before);
    const auto start = Clock::now();
    run.error = RepairRecording(path.string(), kept);
    run.repairSeconds = Seconds(start);
    struct stat after {};
    ::stat(path.c_str(), &after);
    run.inPlace = before.st_ino == after.st_ino;
    run.cutBytes = static_cast<long long>(before.st_size - after.st_size);
    run.kept = run.error.empty() ? static_cast<long>(kept) : -1;
    if (run.error.empty()) {
        RecordingReader reader;
        if (reader.Open(path.string())) {
            run.readable = reader.FrameCount();
            cv::Mat frame;
            run.playable = run.readable > 0 && reader.ReadFrame(reader.FrameCount() - 1, frame) &&
                           !frame.empty();
        }
    }
    return run;
}

// Frames a killed writer may lose: those since its last hand-over to the system (a second) and
// the frames in hand (converted and waiting, the one being encoded, a packet being filled).
long AllowedLoss() {
    return static_cast<long>(kKillFps) + 6;
}

// The kill runs; returns the faults.
int KillRuns(const fs::path& folder, int runs) {
    if (runs <= 0)
        return 0;
    const unsigned seed = std::random_device()();
    std::mt19937 rng(seed);
    std::printf(
        "a writer killed at a random moment (SIGKILL), %d runs, 720p at %.0f fps (seed %u):\n",
        runs, kKillFps, seed);
    int faults = 0;
    int repaired = 0;
    std::vector<double> repairTimes;
    std::vector<double> losses;
    for (int r = 0; r < runs; ++r) {
        const fs::path path = folder / "0000432120250303090507.wmv";
        const KillRun k = KillAndRepair(path, rng);
        if (!k.started) {
            std::printf("  run %2d: the writer did not start\n", r + 1);
            ++faults;
            continue;
        }
        const long lost = k.kept >= 0 ? k.written - k.kept : -1;
        // A kill before the first hand-over leaves the header alone: nothing to play, and
        // nothing lost beyond the unflushed second.
        const bool empty = k.error.empty() && k.kept == 0;
        const bool tooMany = lost > AllowedLoss();
        const bool fault = !k.error.empty() || (!empty && (!k.playable || k.readable != k.kept)) ||
                           tooMany || lost < 0;
        faults += fault;
        repaired += k.error.empty() && k.playable;
        if (k.error.empty())
            repairTimes.push_back(k.repairSeconds);
        if (lost >= 0)
            losses.push_back(static_cast<double>(lost));
        const std::string outcome = !k.error.empty() ? "repair failed: " + k.error
                                    : k.playable
                                        ? "plays, " + std::to_string(k.readable) + " frames"
                                    : empty ? std::string("no frame on the disk yet")
                                            : std::string("NOT PLAYABLE");
        std::printf(
            "  run %2d: killed after %.2f s, %ld frames written, %ld kept (%ld lost), %s, repair "
            "%.3f s (%s, %lld bytes cut)%s%s%s\n",
            r + 1, k.killedAfter, k.written, k.kept, lost, outcome.c_str(), k.repairSeconds,
            k.inPlace ? "in place" : "written anew", k.cutBytes,
            k.unfinished ? "" : " (not seen as unfinished)", fault ? "  FAULT" : "",
            tooMany ? " (lost too many)" : "");
    }
    std::printf(
        "  %d of %d repaired to a playable file; frames lost min / median / max %.0f / "
        "%.0f / %.0f (allowed %ld)",
        repaired, runs, losses.empty() ? 0 : *std::min_element(losses.begin(), losses.end()),
        losses.empty() ? 0 : Median(losses),
        losses.empty() ? 0 : *std::max_element(losses.begin(), losses.end()), AllowedLoss());
    if (!repairTimes.empty())
        std::printf("; repair %.3f / %.3f / %.3f s",
                    *std::min_element(repairTimes.begin(), repairTimes.end()), Median(repairTimes),
                    *std::max_element(repairTimes.begin(), repairTimes.end()));
    std::printf("%s\n", faults ? "  FAULTS" : "");
    return faults;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && !std::strcmp(argv[1], "--record"))
        return RecordUntilKilled(argv[2]);
    QCoreApplication app(argc, argv);
    int killRuns = 10;
    int runs = 5;
    int frameCount = 600;
    double repairMinutes = 10;
    int repairRuns = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--frames"))
            frameCount = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repair-minutes"))
            repairMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repair-runs"))
            repairRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--kill-runs"))
            killRuns = std::max(0, std::atoi(argv[i + 1]));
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
    // are the real thing: the test frames at 60 a second, cut off by putting back the header as
    // the writer first put it and leaving out what its close added after the packets.
    if (repairMinutes > 0) {
        const fs::path path = folder / "0000123420250303090507.wmv";
        const int total = static_cast<int>(repairMinutes * 60 * 60);
        std::string header;
        {
            auto writer = NewVideoWriter();
            writer->Open(path.string(), "WMV2", 60, size);
            for (int n = 0; n < total; ++n) {
                writer->Write(frames[static_cast<std::size_t>(n) % frames.size()]);
                if (n == 0) {
                    // The header as it stands before the file is closed, to the end of the data
                    // object's own header.
                    std::ifstream in(path, std::ios::binary);
                    header.assign(std::istreambuf_iterator<char>(in), {});
                    const std::size_t data = header.find(kDataObject, 30);
                    header.resize(data == std::string::npos ? 0 : data + 50);
                }
            }
            writer->Release();
        }
        // The seek near the end of the file as its writer closed it (with its index).
        const SeekTime closed = TimeSeekNearEnd(path);
        if (header.empty() || !LeaveUnfinished(path, header)) {
            std::printf("repair: could not make the unfinished file\n");
            fs::remove_all(folder);
            return 1;
        }
        const auto bytes = fs::file_size(path);
        std::printf(
            "repair of a %.0f-minute 720p60 recording (%d frames, %.1f MB), %d runs,\n"
            "the file out of the cache as at a start after a crash:\n",
            repairMinutes, total, bytes / 1e6, repairRuns);
        std::vector<double> repairs;
        long long kept = 0;
        bool inPlace = true;
        for (int r = 0; r < repairRuns; ++r) {
            if (r > 0 && !LeaveUnfinished(path, header))
                break;
            DropFromCache(path);
            struct stat before {};
            ::stat(path.c_str(), &before);
            const auto start = Clock::now();
            const std::string error = RepairRecording(path.string(), kept);
            repairs.push_back(Seconds(start));
            struct stat after {};
            ::stat(path.c_str(), &after);
            inPlace = inPlace && before.st_ino == after.st_ino;
            if (!error.empty()) {
                std::printf("  failed: %s\n", error.c_str());
                break;
            }
        }
        if (!repairs.empty())
            std::printf(
                "  RepairRecording   %.3f / %.3f / %.3f s (min / median / max), %lld frames "
                "kept, %s\n",
                *std::min_element(repairs.begin(), repairs.end()), Median(repairs),
                *std::max_element(repairs.begin(), repairs.end()), kept,
                inPlace ? "mended in place" : "written anew");
        const SeekTime repaired = TimeSeekNearEnd(path);
        std::printf("open and seek to 5 frames before the end (the file out of the cache):\n");
        std::printf("  as its writer closed it   open %.3f s, seek %.3f s, frame %s\n", closed.open,
                    closed.seek, closed.found ? "read" : "NOT READ");
        std::printf("  repaired                  open %.3f s, seek %.3f s, frame %s\n",
                    repaired.open, repaired.seek, repaired.found ? "read" : "NOT READ");
    }
    const int faults = KillRuns(folder, killRuns);
    fs::remove_all(folder);
    return faults ? 2 : 0;
}
