// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTemporaryDir>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headpose/headpose.h"

// The device side of a serial gyro on one end of a socat pseudo-terminal pair: it answers the
// M5StickC Plus start command or the MPU6050 "r" handshake and then streams frames at 100 Hz.
// The other end is the device a reader opens.
class GyroEmulator {
public:
    enum class Kind { M5Stick, Mpu6050 };

    explicit GyroEmulator(Kind kind);
    ~GyroEmulator();
    GyroEmulator(const GyroEmulator&) = delete;
    GyroEmulator& operator=(const GyroEmulator&) = delete;

    // Starts socat and the device; false (with the reason in Error()) when that fails.
    bool Start();
    std::string Error() const { return m_error; }
    // The path of the end a reader opens.
    std::string ReaderPath() const;
    // The relay process between the two pseudo-terminals (-1 before Start).
    pid_t RelayPid() const { return m_socat; }

    // The pose streamed from now on.
    void SetQuaternion(const Quaternion& q);
    // Streaming on (the default once the device has been started by the reader) or off. Turned
    // off, it returns once a frame begun before has been written out: what the caller sends
    // afterwards follows whole frames.
    void SetStreaming(bool on);
    // The first frame after the next start begins this many bytes into a frame.
    void SetStartOffset(std::size_t bytes);
    // For the next ms milliseconds the device sends random bytes at its frame rate instead of
    // frames, never the two bytes a frame starts with (to a reader those begin a frame); returns
    // at once.
    void SendGarbageFor(int ms);
    bool SendingGarbage() const;

    // Writes one frame / raw bytes now (from the caller's thread).
    void SendFrame(const Quaternion& q);
    void SendRaw(const std::vector<std::uint8_t>& bytes);

    int StartCommandsReceived() const { return m_startCommands.load(); }
    int HandshakesReceived() const { return m_handshakes.load(); }
    bool Started() const { return m_started.load(); }
    std::uint64_t FramesSent() const { return m_framesSent.load(); }

    static std::vector<std::uint8_t> M5StickFrame(const Quaternion& q);
    // Components are rounded to units of 1/16384 and must lie in [-2, 2).
    static std::vector<std::uint8_t> Mpu6050Frame(const Quaternion& q);
    static std::uint16_t Mpu6050Encode(float v);

private:
    void Run();
    void HandleInput(const std::uint8_t* data, std::size_t size);
    void Write(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> Frame() const;
    std::size_t FrameSize() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    std::string m_error;
    pid_t m_socat = -1;
    int m_peerFd = -1;
    // Held open so the reader's end never looks closed to socat between two readers.
    int m_keepAliveFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};

    mutable std::mutex m_mutex;  // guards m_pose, m_startOffset and the writes to m_peerFd
    Quaternion m_pose{1.0f, 0.0f, 0.0f, 0.0f};
    std::size_t m_startOffset = 0;

    std::atomic<bool> m_started{false};  // the reader has sent the start command / handshake
    std::atomic<bool> m_streaming{true};
    std::atomic<bool> m_restart{false};  // a (re)start: the next frame honours m_startOffset
    std::atomic<std::int64_t> m_garbageUntilMs{0};
    std::atomic<int> m_startCommands{0};
    std::atomic<int> m_handshakes{0};
    std::atomic<std::uint64_t> m_framesSent{0};
    std::atomic<std::uint64_t> m_passes{0};  // passes of the device's loop begun
    std::size_t m_commandMatch = 0;          // emulator thread: bytes of the start command matched
};
