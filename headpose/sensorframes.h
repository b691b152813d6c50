// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "headpose/headpose.h"

// The byte formats of the three head-position sensors, as pure functions: the reader threads
// only move bytes and hand them here.

inline constexpr std::size_t kM5StickFrameSize = 48;
inline constexpr std::size_t kMpu6050FrameSize = 14;
inline constexpr std::array<std::uint8_t, 4> kM5StickStartCommand = {0x01, 0x80, 0x00, 0x00};
inline constexpr std::uint8_t kMpu6050Handshake = 'r';
// The phone sends at most this many bytes; only the first 14 carry fields.
inline constexpr std::size_t kPhoneDatagramMax = 15;

// Gyro components of 2.0 or more stand for the value minus 4.0.
float WrapGyroComponent(float v);
// One 16-bit MPU6050 value, most significant byte first, in units of 1/16384.
float Mpu6050Value(std::uint8_t high, std::uint8_t low);

bool HasM5StickHeader(std::span<const std::uint8_t, kM5StickFrameSize> frame);
// The quaternion of a frame that starts with 0x01 0x00; nothing for any other frame or for one
// whose floats are not finite numbers (they would poison the drawing of the head figure).
std::optional<Quaternion> ParseM5StickFrame(std::span<const std::uint8_t, kM5StickFrameSize> frame);
// How many bytes to discard after a misaligned frame so that the next read starts at the next
// 0x01 0x00 pair: the smallest i in 1..46 where the pair starts, 1 when there is none.
std::size_t M5StickResyncSkip(std::span<const std::uint8_t, kM5StickFrameSize> frame);

bool HasMpu6050Header(std::span<const std::uint8_t, kMpu6050FrameSize> frame);
std::optional<Quaternion> ParseMpu6050Frame(std::span<const std::uint8_t, kMpu6050FrameSize> frame);

// "%02X" of each byte, separated by commas.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// The status line of a serial frame: bytes 0, 1 and 38-47 of an M5StickC Plus frame.
std::string M5StickStatus(std::span<const std::uint8_t, kM5StickFrameSize> frame);
// Bytes 0-11 of an MPU6050 frame.
std::string Mpu6050Status(std::span<const std::uint8_t, kMpu6050FrameSize> frame);
// Bytes 0-7 of a datagram, zeros past its end.
std::string PhoneStatus(std::span<const std::uint8_t> datagram);

// The phone's text datagrams "Q:" + four three-character numbers n, each (n - 128) / 128. A field
// that does not read as a number keeps that field's number from the previous datagram, so the
// decoder keeps them.
class PhoneDatagramDecoder {
public:
    // The raw quaternion of a datagram beginning with "Q:", nothing for any other.
    std::optional<Quaternion> Decode(std::span<const std::uint8_t> datagram);

private:
    std::array<int, 4> m_fields{};  // 0 until a field has been read
};
