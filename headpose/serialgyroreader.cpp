// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/serialgyroreader.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "headpose/comport.h"
#include "headpose/sensorframes.h"
#include "headpose/sensorsink.h"
#include "platform/threadpriority.h"
#include "settings/settings.h"

namespace {
using Bytes = std::span<const std::uint8_t>;

template <std::size_t N>
std::span<const std::uint8_t, N> Fixed(Bytes f) {
    return std::span<const std::uint8_t, N>(f.data(), N);
}

// What sets one gyro's frames apart; the read loop is the same for both.
struct SerialFrameFormat {
    const char* modeDigit;  // the sensor-mode digit that chooses the gyro
    std::size_t size;
    std::string (*status)(Bytes frame);
    bool (*header)(Bytes frame);
    std::optional<Quaternion> (*parse)(Bytes frame);
    // Bytes to discard after a frame without its header, so the next read is in step again.
    std::size_t (*resyncSkip)(Bytes frame);
    bool startCommandOnCtrlShift;
};

const SerialFrameFormat kM5StickFormat{
    "1",
    kM5StickFrameSize,
    [](Bytes f) { return M5StickStatus(Fixed<kM5StickFrameSize>(f)); },
    [](Bytes f) { return HasM5StickHeader(Fixed<kM5StickFrameSize>(f)); },
    [](Bytes f) { return ParseM5StickFrame(Fixed<kM5StickFrameSize>(f)); },
    // The next frame starts where the next 0x01 0x00 pair lies.
    [](Bytes f) { return M5StickResyncSkip(Fixed<kM5StickFrameSize>(f)); },
    true,
};

const SerialFrameFormat kMpu6050Format{
    "2",
    kMpu6050FrameSize,
    [](Bytes f) { return Mpu6050Status(Fixed<kMpu6050FrameSize>(f)); },
    [](Bytes f) { return HasMpu6050Header(Fixed<kMpu6050FrameSize>(f)); },
    [](Bytes f) { return ParseMpu6050Frame(Fixed<kMpu6050FrameSize>(f)); },
    // Out of step: one byte on, until a frame starts with "$" 0x02.
    [](Bytes) { return std::size_t{1}; },
    false,
};

const SerialFrameFormat& FormatOf(SerialGyro gyro) {
    return gyro == SerialGyro::M5Stick ? kM5StickFormat : kMpu6050Format;
}

// The MPU6050 sends once it has had its handshake byte; it is sent again until bytes come.
// False when stopped before the device answered.
bool Mpu6050Handshake(ComPortTable& ports, int n, const StopCheck& stop) {
    WaitMs(10, stop);
    ports.Write(n, &kMpu6050Handshake, 1);
    while (ports.InputCount(n) < 1) {
        if (WaitMs(10, stop))
            return false;
        ports.Write(n, &kMpu6050Handshake, 1);
    }
    return true;
}

// Every read is examined, a short or empty one too: it leaves the rest of the buffer as the reads
// before left it. A read cut short because the reader is to stop is not.
void ReadFrames(ComPortTable& ports, int n, const SerialFrameFormat& format, SensorSink& sink,
                const StopCheck& stop) {
    std::array<std::uint8_t, kM5StickFrameSize> buffer{};
    std::array<std::uint8_t, kM5StickFrameSize> discard{};
    static_assert(kMpu6050FrameSize <= kM5StickFrameSize);
    const Bytes frame(buffer.data(), format.size);
    while (!stop()) {
        ports.Read(n, buffer.data(), format.size, stop);
        if (stop())
            break;
        sink.SetStatus(format.status(frame));
        if (format.header(frame)) {
            if (const auto q = format.parse(frame))
                sink.ApplySensorQuaternion(*q);
        } else {
            ports.Read(n, discard.data(), format.resyncSkip(frame), stop);
        }
        if (format.startCommandOnCtrlShift && sink.QueryCtrlShift())
            ports.SendStartCommand(n);
    }
}
}  // namespace

void SerialGyroReader::Start(SerialGyro gyro) {
    const int port = g_settings.FirstNumber(kSlotComPort);
    if (m_thread.InCharge() && m_gyro == gyro && m_port == port &&
        g_settings.Contains(kSlotSensorMode, FormatOf(gyro).modeDigit))
        return;
    m_gyro = gyro;
    m_port = port;
    m_thread.Start([this, gyro, port] { Body(gyro, port); });
}

int SerialGyroReader::Run(SerialGyro gyro) {
    return m_thread.RunHere([&] { return Body(gyro, g_settings.FirstNumber(kSlotComPort)); });
}

int SerialGyroReader::Body(SerialGyro gyro, int n) {
    // The head pose goes into the recording's frames as it is now: its reader runs as soon as a
    // sample comes, ahead of the recording's own heavier work and of every other program. A
    // serial line bounds the work it can bring (the phone's network does not: it keeps a nice
    // value).
    const ScopedThreadRealtime priority(kSensorRealtimePriority, kRecordingNice);
    const SerialFrameFormat& format = FormatOf(gyro);
    const StopCheck stop = [this, &format] {
        return !m_thread.RunWanted() || !g_settings.Contains(kSlotSensorMode, format.modeDigit);
    };
    if (gyro == SerialGyro::M5Stick)
        m_sink.SetStatus("M5StickCPlus_start");
    if (m_ports.OpenComPort(n) != 0)
        return 0;
    m_active = true;
    bool started = true;
    if (gyro == SerialGyro::M5Stick) {
        m_ports.SendStartCommand(n);
        WaitMs(1000, stop);
    } else {
        started = Mpu6050Handshake(m_ports, n, stop);
        if (started)
            m_sink.SetStatus("MPU6050_start");
    }
    if (started) {
        m_ports.PurgeInput(n);
        ReadFrames(m_ports, n, format, m_sink, stop);
    }
    m_ports.Close(n);
    m_active = false;
    return 0;
}
