// SPDX-License-Identifier: GPL-3.0-or-later
// The processor time of a whole recording at the camera's full rate, against the ffmpeg tool
// recording the same network camera to WMV2 at the same bitrate: processor milliseconds per
// recorded frame of each, and their ratio.
//   bench_recording_cpu [--seconds 20] [--runs 3] [--size 1280x720] [--fps 60]
//                       [--screen 1920x1080] [--build DIR] [--compare PROGRAM]
// It serves the synthetic camera (build/tests/synthcamera, a process of its own) and, in each
// run, records from it with
//   - ffmpeg -i <camera> -c:v wmv2 -b:v <2 w h fps> -bt <2 w h fps> -g 12 -qmin 3 (the
//     program's settings, which are OpenCV's writer's),
//     for as many frames as the program records in the time;
//   - the program itself (build/app/Kiravo2) on a private X server (Xvfb, screen of the given
//     size) in a data folder of its own, driven by keys (xdotool) as an operator does: the ID
//     typed on the keypad and Enter to start the capture, Enter to stop it after the seconds.
// Both sides are counted over the same span, from the first frame in the file to the file
// closed: ffmpeg's processor time from the moment its output first grows past nothing (its
// header goes out with the first encoded frame; the start, the probe of the camera's stream
// and the encoder's set-up before it are left out) to its exit, the program's from its file
// being opened (at its first recorded frame; the start-up and the live view before it are left
// out) to the file closed and listed, the live picture painted all along. Each is divided by
// the frames in its file (ffprobe).
// --compare records with another build of the program too (its Kiravo2) in each run, so that two
// builds are weighed under the same conditions. Processor times grow when the other core is busy
// (shared caches and memory): compare figures of the same run, or run it on a quiet machine.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peerprocess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
struct Options {
    double seconds = 20;
    int runs = 3;
    int width = 1280;
    int height = 720;
    int fps = 60;
    std::string screen = "1920x1080";
    fs::path build;
    fs::path compare;  // another build's program, measured beside this one
};

// A child process of the benchmark's own: started with the given environment additions and
// folder, its output thrown away unless a pipe is asked for; ended by its id.
struct Child {
    pid_t pid = -1;
    int output = -1;  // the read end of its standard output, when asked for

    bool Start(std::vector<std::string> args, const std::vector<std::string>& env = {},
               const fs::path& folder = {}, bool pipeOutput = false) {
        int fds[2] = {-1, -1};
        if (pipeOutput && ::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::fflush(stdout);
        pid = ::fork();
        if (pid == 0) {
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            if (!folder.empty() && ::chdir(folder.c_str()) != 0)
                _exit(126);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(pipeOutput ? fds[1] : null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::dup2(null, STDIN_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        if (pipeOutput) {
            ::close(fds[1]);
            output = fds[0];
        }
        return pid > 0;
    }
    // The first line of its output (up to a newline), waiting at most ms.
    std::string ReadLine(int ms) const {
        std::string line;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        ::fcntl(output, F_SETFL, O_NONBLOCK);
        while (Clock::now() < until) {
            char c = 0;
            const ssize_t n = ::read(output, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    return line;
                line.push_back(c);
            } else if (n == 0) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return line;
    }
    bool Running() const { return pid > 0 && ::kill(pid, 0) == 0; }
    void Stop() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (output >= 0)
            ::close(output);
        pid = -1;
        output = -1;
    }
    ~Child() { Stop(); }
};

// Processor seconds (user and system, all threads) of a running process.
double CpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs a command and returns what it printed (the first 64 KiB).
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0 && text.size() < 65536)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The video frames in a file, by ffprobe; 0 when it cannot tell.
long Frames(const fs::path& file) {
    const std::string out = Output(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 " +
        Quoted(file.string()) + " 2>/dev/null");
    return std::atol(out.c_str());
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

template <class Done>
bool WaitFor(Done done, int ms, int stepMs = 10) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

struct Figure {
    bool ok = false;
    double cpu = 0;     // processor seconds from the first frame in the file to its close
    double before = 0;  // processor seconds of the process before its first frame
    long frames = 0;
    double MsPerFrame() const { return frames > 0 ? cpu * 1000 / frames : 0; }
};

Figure RunFfmpeg(const std::string& url, const Options& o, long frames, const fs::path& folder) {
    const fs::path out = folder / "ffmpeg.wmv";
    fs::remove(out);
    const long long bitrate = static_cast<long long>(2.0 * o.width * o.height * o.fps);
    const std::string rate = std::to_string(bitrate);
    const pid_t pid = StartPeer({"ffmpeg",    "-nostdin",    "-loglevel",
                                 "error",     "-y",          "-i",
                                 url,         "-frames:v",   std::to_string(frames),
                                 "-fps_mode", "passthrough", "-c:v",
                                 "wmv2",      "-b:v",        rate,
                                 "-bt",       rate,          "-g",
                                 "12",        "-qmin",       "3",
                                 out.string()});
    Figure f;
    if (pid < 0)
        return f;
    // Its first frame: the file (opened empty at the start) takes its header and first packet.
    double cpu0 = -1;
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
        std::error_code ec;
        if (cpu0 < 0 && fs::file_size(out, ec) > 0 && !ec)
            cpu0 = CpuSecondsOf(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(cpu0 < 0 ? 1 : 20));
    }
    if (ended != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || cpu0 < 0) {
        fs::remove(out);
        return f;
    }
    const double total = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.cpu = total - cpu0;
    f.before = cpu0;
    f.frames = Frames(out);
    f.ok = f.frames > 0;
    fs::remove(out);
    return f;
}

// The program's own X server: a private display on a screen of the given size.
struct XServer {
    Child server;
    std::string display;
    bool Start(const std::string& screen) {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        std::fflush(stdout);
        server.pid = ::fork();
        if (server.pid == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            const std::string size = screen + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(),
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        server.output = fds[0];
        const std::string number = server.ReadLine(10000);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }
};

int Xdotool(const std::string& display, const std::string& args) {
    return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

std::vector<fs::path> Recordings(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".wmv")
            files.push_back(entry.path());
    return files;
}

Figure RunProgram(const fs::path& program, const std::string& url, const Options& o,
                  const std::string& display, const fs::path& folder) {
    Figure f;
    std::error_code ec;
    fs::remove_all(folder, ec);
    const fs::path data = folder / "data";
    const fs::path runtime = folder / "runtime";
    fs::create_directories(data / "gazou");
    fs::create_directories(runtime);
    fs::create_directories(folder / "home");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream config(data / "Kiravo_config.ini");
        config << "(*)Video Capture size(x,y):" << o.width << "," << o.height << "\n"
               << "(*)Video Capture FPS:" << o.fps << "\n"
               << "Camera Number:9\n"
               << "IPcamera_Address:" << url << "\n";
    }
    Child kiravo;
    if (!kiravo.Start(
            {program.string()},
            {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.string(),
             "HOME=" + (folder / "home").string(), "XDG_DATA_HOME=" + (folder / "home").string(),
             "XDG_CONFIG_HOME=" + (folder / "home").string()},
            data)) {
        std::printf("  %s did not start\n", program.c_str());
        return f;
    }
    // The keypad for the patient ID is up once the window is: the live view runs behind it.
    if (Xdotool(display, "search --sync --onlyvisible --pid " + std::to_string(kiravo.pid)) != 0) {
        std::printf("  no window came up\n");
        return f;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Xdotool(display, "type --delay 30 12345678");
    Xdotool(display, "key Return");
    // The file is opened after the warm-up frames (a probe of the same name comes and goes
    // before them): the first name that stays.
    const fs::path gazou = data / "gazou";
    fs::path file;
    const bool opened = WaitFor(
        [&] {
            const std::vector<fs::path> files = Recordings(gazou);
            if (files.empty())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!fs::exists(files.front()))
                return false;
            file = files.front();
            return true;
        },
        20000, 2);
    if (!opened) {
        std::printf("  the recording did not start\n");
        return f;
    }
    const double cpu0 = CpuSecondsOf(kiravo.pid);
    f.before = cpu0;
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    // No window manager gives the main window the keys back once the keypad has gone.
    Xdotool(display, "search --onlyvisible --pid " + std::to_string(kiravo.pid) +
                         " --name '^Kiravo' windowfocus --sync key Return");
    // Closed and listed: the list file names it.
    const fs::path list = data / "Kiravo_list.txt";
    const std::string name = file.filename().string();
    const bool listed = WaitFor(
        [&] {
            std::ifstream in(list);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            return text.find(name) != std::string::npos;
        },
        20000);
    const double cpu1 = CpuSecondsOf(kiravo.pid);
    kiravo.Stop();
    if (!listed) {
        std::printf("  the recording was not listed after its stop\n");
        return f;
    }
    f.cpu = cpu1 - cpu0;
    f.frames = Frames(file);
    f.ok = f.frames > 0;
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Summary(const char* what, const std::vector<double>& v) {
    if (v.empty())
        return;
    std::printf("%-22s min %6.2f  median %6.2f  max %6.2f\n", what,
                *std::min_element(v.begin(), v.end()), Median(v),
                *std::max_element(v.begin(), v.end()));
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--seconds")
            o.seconds = std::atof(value);
        else if (flag == "--runs")
            o.runs = std::max(1, std::atoi(value));
        else if (flag == "--size")
            std::sscanf(value, "%dx%d", &o.width, &o.height);
        else if (flag == "--fps")
            o.fps = std::atoi(value);
        else if (flag == "--screen")
            o.screen = value;
        else if (flag == "--build")
            o.build = value;
        else if (flag == "--compare")
            o.compare = value;
    }
    for (const char* tool : {"ffmpeg", "ffprobe", "Xvfb", "xdotool"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
            std::printf("%s is needed\n", tool);
            return 1;
        }

    const fs::path folder =
        fs::temp_directory_path() / ("kiravo-bench-recording-cpu-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const int port = FreePort();
    Child camera;
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    if (!camera.Start({(o.build / "tests" / "synthcamera").string(), "--port", std::to_string(port),
                       "--size", size, "--fps", std::to_string(o.fps)},
                      {}, {}, true)) {
        std::printf("the synthetic camera did not start\n");
        return 1;
    }
    const std::string url = camera.ReadLine(10000);
    if (url.empty()) {
        std::printf("the synthetic camera did not start (%s)\n",
                    (o.build / "tests" / "synthcamera").c_str());
        return 1;
    }
    XServer x;
    if (!x.Start(o.screen)) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    std::printf("camera %s, %s at %d fps; %.0f s a run, screen %s\n", url.c_str(), size.c_str(),
                o.fps, o.seconds, o.screen.c_str());
    std::printf(
        "processor time of both counted from the first frame in the file to the file closed "
        "(ffmpeg: to its exit; Kiravo2: to the recording listed); the time before the first "
        "frame in brackets\n");

    std::vector<double> ffmpegMs;
    std::vector<double> kiravoMs;
    std::vector<double> ratios;
    std::vector<double> compareMs;
    std::vector<double> compareRatios;
    const fs::path program = o.build / "app" / "Kiravo2";
    for (int run = 1; run <= o.runs; ++run) {
        const Figure k = RunProgram(program, url, o, x.display, folder / "program");
        if (!k.ok) {
            std::printf("run %d: the program's recording failed\n", run);
            continue;
        }
        const Figure f = RunFfmpeg(url, o, k.frames, folder);
        if (!f.ok) {
            std::printf("run %d: ffmpeg failed\n", run);
            continue;
        }
        std::printf(
            "run %d: ffmpeg %.2f ms/frame (%.2f s, %ld frames; %.2f s before), Kiravo2 %.2f "
            "ms/frame (%.2f s, %ld frames; %.2f s before), ratio %.2f\n",
            run, f.MsPerFrame(), f.cpu, f.frames, f.before, k.MsPerFrame(), k.cpu, k.frames,
            k.before, k.MsPerFrame() / f.MsPerFrame());
        ffmpegMs.push_back(f.MsPerFrame());
        kiravoMs.push_back(k.MsPerFrame());
        ratios.push_back(k.MsPerFrame() / f.MsPerFrame());
        if (!o.compare.empty()) {
            const Figure c = RunProgram(o.compare, url, o, x.display, folder / "compare");
            if (c.ok) {
                std::printf("       %s %.2f ms/frame (%.2f s, %ld frames), ratio %.2f\n",
                            o.compare.c_str(), c.MsPerFrame(), c.cpu, c.frames,
                            c.MsPerFrame() / f.MsPerFrame());
                compareMs.push_back(c.MsPerFrame());
                compareRatios.push_back(c.MsPerFrame() / f.MsPerFrame());
            } else {
                std::printf("       %s: the recording failed\n", o.compare.c_str());
            }
        }
    }
    Summary("ffmpeg ms/frame:", ffmpegMs);
    Summary("Kiravo2 ms/frame:", kiravoMs);
    Summary("ratio:", ratios);
    Summary("compared ms/frame:", compareMs);
    Summary("compared ratio:", compareRatios);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
