// SPDX-License-Identifier: GPL-3.0-or-later
// Head-position figures: the cost of parsing and applying one sample, the delay from a frame
// written by a device (or a datagram sent by the phone) to the updated head pose at 100 frames
// per second, and the processor time of the reader thread meanwhile.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "headpose/headposehub.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorframes.h"
#include "platform/serialports.h"
#include "platform/threadpriority.h"
#include "settings/settings.h"
#include "support/gyroemulator.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kPort = 90;

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
void Micro(const char* name, F&& body) {
    constexpr int kRounds = 1'000'000;
    for (int i = 0; i < 1000; ++i)
        body(i);
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        body(i);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
    std::printf("%-44s %8.1f ns per sample\n", name, ns);
}

struct Run {
    std::vector<double> latencyMs;
    double cpuPercent = 0;
    int lost = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Goal: every sample in the pose, none later than two periods of the 100 Hz stream.
constexpr double kGoalMaxMs = 20;

void Report(const char* name, const Run& r) {
    const double max = Percentile(r.latencyMs, 1.0);
    std::printf(
        "%-44s median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu samples, %d not seen in 200 ms)  "
        "reader thread %.2f %% of a core; goal none lost, max < %.0f ms: %s\n",
        name, Percentile(r.latencyMs, 0.5), Percentile(r.latencyMs, 0.99), max, r.latencyMs.size(),
        r.lost, r.cpuPercent, kGoalMaxMs,
        r.lost == 0 && max < kGoalMaxMs && !r.latencyMs.empty() ? "met" : "GOAL MISSED");
}

// Sends `frames` samples at 100 per second; for each, the time until the head pose shows it (a
// sample that takes longer than its period delays the next one rather than being dropped).
template <typename Send>
Run Stream(const HeadPoseHub& hub, std::thread& reader, int frames, Send&& send) {
    Run run;
    clockid_t cpu{};
    pthread_getcpuclockid(reader.native_handle(), &cpu);
    const double cpu0 = Seconds(cpu);
    const auto wall0 = Clock::now();
    auto next = Clock::now();
    const std::string map = hub.AxisMap();
    const PoseSource pose = hub.PoseReader();
    // The watch is served like the serial reader, so that its own wake-ups on a loaded machine
    // are not counted as the reader's delay.
    const ScopedThreadRealtime priority(kSensorRealtimePriority, kRecordingNice);
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        const auto t0 = Clock::now();
        const Quaternion raw = send(i);
        const Quaternion expected = ConvertSensorQuaternion(hub.Reference(), raw, map);
        bool seen = false;
        while (Clock::now() - t0 < std::chrono::milliseconds(200)) {
            if (pose() == expected) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (seen)
            run.latencyMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        else
            ++run.lost;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    run.cpuPercent = 100.0 * (Seconds(cpu) - cpu0) / wall;
    return run;
}

// Distinct values that both gyros carry exactly.
Quaternion Sample(int i) {
    const float w = static_cast<float>(i % 20000 - 9830) / 16384.0f;
    return {w, 0.25f, -0.125f, 0.5f};
}

// The serial reader's real-time priority, or its nice value without the right to that.
void GiveRelayTheReadersPriority(pid_t relay) {
    sched_param param{};
    param.sched_priority = kSensorRealtimePriority;
    if (std::getenv("RELAY_NICE_ONLY") ||
        ::sched_setscheduler(relay, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(relay), kRecordingNice);
}

Run SerialRun(HeadPoseHub& hub, GyroEmulator::Kind kind, int frames) {
    GyroEmulator device(kind);
    if (!device.Start()) {
        std::printf("emulator: %s\n", device.Error().c_str());
        return {};
    }
    device.SetStreaming(false);
    // The relay stands for a device's wire, which no other program can hold up: it gets the
    // priority the program's reader has (when the right to it is there).
    GiveRelayTheReadersPriority(device.RelayPid());
    SetComDevicePathOverride(kPort, device.ReaderPath());
    g_settings.SetInt(kSlotComPort, kPort);
    const bool m5 = kind == GyroEmulator::Kind::M5Stick;
    g_settings.SetText(kSlotSensorMode, m5 ? "1" : "2");
    std::thread reader(
        [&hub, m5] { hub.Serial().Run(m5 ? SerialGyro::M5Stick : SerialGyro::Mpu6050); });
    while (!device.Started())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!m5)
        device.SendRaw({0x00});
    // Past the start-up wait and the first (unconfirmed) frame.
    const std::uint64_t applied = hub.SamplesApplied();
    for (int i = 0; hub.SamplesApplied() < applied + 5; ++i) {
        device.SendFrame(Sample(100000 + i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Run run = Stream(hub, reader, frames, [&](int i) {
        device.SendFrame(Sample(i));
        return Sample(i);
    });
    hub.Serial().Stop();
    reader.join();
    SetComDevicePathOverride(kPort, "");
    return run;
}

// The relay alone, without the program's reader: from a frame written on the device's side until
// its last byte is read on the reader's side by this thread (poll, then read, as the reader
// does). Losses and delays here are the relay's (socat, a process of its own on a loaded machine).
Run RelayRun(GyroEmulator::Kind kind, int frames) {
    Run run;
    // Read as the program's serial reader is.
    const ScopedThreadRealtime priority(kSensorRealtimePriority, kRecordingNice);
    GyroEmulator device(kind);
    if (!device.Start()) {
        std::printf("emulator: %s\n", device.Error().c_str());
        return run;
    }
    device.SetStreaming(false);
    GiveRelayTheReadersPriority(device.RelayPid());
    const int fd = ::open(device.ReaderPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return run;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    const std::size_t size =
        kind == GyroEmulator::Kind::M5Stick ? kM5StickFrameSize : kMpu6050FrameSize;
    std::vector<std::uint8_t> buffer(4096);
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        const auto t0 = Clock::now();
        device.SendFrame(Sample(i));
        std::size_t got = 0;
        while (got < size && Clock::now() - t0 < std::chrono::milliseconds(200)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t r = ::read(fd, buffer.data(), size - got);
            if (r > 0)
                got += static_cast<std::size_t>(r);
        }
        if (got == size)
            run.latencyMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        else
            ++run.lost;
        // A frame late beyond the wait is let go, so the next one is read in step.
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
    }
    ::close(fd);
    return run;
}

Run PhoneRun(HeadPoseHub& hub, int frames) {
    std::thread receiver([&hub] { hub.Phone().Run(); });
    while (!hub.Phone().Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPhonePort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Run run = Stream(hub, receiver, frames, [&](int i) {
        char text[16];
        const int w = i % 256;
        const int x = (i / 256) % 256;
        std::snprintf(text, sizeof text, "Q:%03d%03d128128", w, x);
        ::sendto(s, text, 14, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return Quaternion{static_cast<float>(w - 128) * 0.0078125f,
                          static_cast<float>(x - 128) * 0.0078125f, 0.0f, 0.0f};
    });
    ::close(s);
    hub.Phone().Stop();
    receiver.join();
    return run;
}
}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
    // This thread plays the device and watches the pose: a busy machine must not delay it more
    // than the reader it measures.
    const ScopedThreadNice priority(kRecordingNice);
    HeadPoseHub hub;
    hub.SetAxisMap(AxisMapForDirection(2));

    std::vector<std::array<std::uint8_t, kM5StickFrameSize>> m5(64);
    std::vector<std::array<std::uint8_t, kMpu6050FrameSize>> mpu(64);
    std::vector<std::string> phone(64);
    for (int i = 0; i < 64; ++i) {
        const auto a = GyroEmulator::M5StickFrame(Sample(i));
        std::copy(a.begin(), a.end(), m5[i].begin());
        const auto b = GyroEmulator::Mpu6050Frame(Sample(i));
        std::copy(b.begin(), b.end(), mpu[i].begin());
        char text[16];
        std::snprintf(text, sizeof text, "Q:%03d%03d128128", i * 3, 255 - i);
        phone[i] = text;
    }
    std::printf("parse and apply (%d rounds each)\n", 1'000'000);
    Micro("M5StickC Plus frame", [&](int i) {
        if (const auto q = ParseM5StickFrame(m5[i & 63]))
            hub.ApplySensorQuaternion(*q);
    });
    Micro("MPU6050 frame", [&](int i) {
        if (const auto q = ParseMpu6050Frame(mpu[i & 63]))
            hub.ApplySensorQuaternion(*q);
    });
    PhoneDatagramDecoder decoder;
    Micro("phone datagram", [&](int i) {
        const std::string& d = phone[i & 63];
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.data());
        if (const auto q = decoder.Decode({bytes, d.size()}))
            hub.ApplySensorQuaternion(*q);
    });
    Micro("M5StickC Plus frame + status line", [&](int i) {
        hub.SetStatus(M5StickStatus(m5[i & 63]));
        if (const auto q = ParseM5StickFrame(m5[i & 63]))
            hub.ApplySensorQuaternion(*q);
    });

    std::printf("\nwritten to head pose, %d samples at 100 per second\n", frames);
    Report("the socat relay alone, M5StickC Plus frames",
           RelayRun(GyroEmulator::Kind::M5Stick, frames));
    Report("M5StickC Plus over a pseudo-terminal",
           SerialRun(hub, GyroEmulator::Kind::M5Stick, frames));
    Report("MPU6050 over a pseudo-terminal", SerialRun(hub, GyroEmulator::Kind::Mpu6050, frames));
    Report("phone datagrams to 127.0.0.1:1108", PhoneRun(hub, frames));
    return 0;
}
