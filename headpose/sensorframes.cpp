// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/sensorframes.h"

#include <bit>
#include <cmath>
#include <string_view>

#include "platform/scan.h"

namespace {
// The bytes are put together least significant first, whatever the host byte order is, and then
// read as a float. Example: 00 00 80 3F gives 0x3F800000, which is 1.0.
float LittleEndianFloat(const std::uint8_t* p) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

}  // namespace

float WrapGyroComponent(float v) {
    // Example: 3.5 becomes -0.5, while 1.99 stays as it is; values below 2.0, negatives included,
    // are left unchanged.
    return v >= 2.0f ? v - 4.0f : v;
}

float Mpu6050Value(std::uint8_t high, std::uint8_t low) {
    // u runs from 0 to 65535, so u/16384 is in [0, 4). The wrap then makes the upper half
    // negative, as a two's-complement reading would: 0x4000 gives 1.0 and 0xC000 gives 3.0 - 4.0 =
    // -1.0.
    const unsigned u = (static_cast<unsigned>(high) << 8) | low;
    return WrapGyroComponent(static_cast<float>(u) * 6.103515625e-05f);
}

bool HasM5StickHeader(std::span<const std::uint8_t, kM5StickFrameSize> f) {
    return f[0] == 0x01 && f[1] == 0x00;
}

std::optional<Quaternion> ParseM5StickFrame(std::span<const std::uint8_t, kM5StickFrameSize> f) {
    if (!HasM5StickHeader(f))
        return std::nullopt;
    // The four floats lie at bytes 32 to 47, taken in the order w, x, y, z.
    const Quaternion q{
        WrapGyroComponent(LittleEndianFloat(&f[32])), WrapGyroComponent(LittleEndianFloat(&f[36])),
        WrapGyroComponent(LittleEndianFloat(&f[40])), WrapGyroComponent(LittleEndianFloat(&f[44]))};
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        return std::nullopt;
    return q;
}

std::size_t M5StickResyncSkip(std::span<const std::uint8_t, kM5StickFrameSize> f) {
    // Starting at 1 passes over the bad header at 0. i stops at 46 so that f[i + 1] is still
    // f[47]. Example: a pair at byte 10 discards 10 bytes, and the next 48-byte read then begins
    // on that pair.
    for (std::size_t i = 1; i <= 46; ++i) {
        if (f[i] == 0x01 && f[i + 1] == 0x00)
            return i;
    }
    return 1;
}

bool HasMpu6050Header(std::span<const std::uint8_t, kMpu6050FrameSize> f) {
    return f[0] == '$' && f[1] == 0x02;
}

std::optional<Quaternion> ParseMpu6050Frame(std::span<const std::uint8_t, kMpu6050FrameSize> f) {
    if (!HasMpu6050Header(f))
        return std::nullopt;
    return Quaternion{Mpu6050Value(f[2], f[3]), Mpu6050Value(f[4], f[5]), Mpu6050Value(f[6], f[7]),
                      Mpu6050Value(f[8], f[9])};
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    // Called for every frame a reader takes: no formatted output here.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Three characters per byte minus the final comma; the string starts as all commas and the
    // digits overwrite them. Example: {0x01, 0xAB} gives "01,AB". An empty span gives "".
    std::string out(bytes.empty() ? 0 : bytes.size() * 3 - 1, ',');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[3 * i] = kDigits[bytes[i] >> 4];
        out[3 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string M5StickStatus(std::span<const std::uint8_t, kM5StickFrameSize> f) {
    const std::uint8_t shown[12] = {f[0],  f[1],  f[38], f[39], f[40], f[41],
                                    f[42], f[43], f[44], f[45], f[46], f[47]};
    return HexBytes(shown);
}

std::string Mpu6050Status(std::span<const std::uint8_t, kMpu6050FrameSize> f) {
    return HexBytes(f.first<12>());
}

std::string PhoneStatus(std::span<const std::uint8_t> datagram) {
    // The datagram is padded with zeros, so the status always has eight fields.
    std::uint8_t head[8] = {};
    for (std::size_t i = 0; i < 8 && i < datagram.size(); ++i)
        head[i] = datagram[i];
    return HexBytes(head);
}

std::optional<Quaternion> PhoneDatagramDecoder::Decode(std::span<const std::uint8_t> datagram) {
    // The datagram is text: it ends at its first NUL, and only the first 14 bytes carry fields.
    std::size_t length = 0;
    // 14 bytes are "Q:" plus four three-character fields.
    while (length < datagram.size() && length < 14 && datagram[length] != 0)
        ++length;
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), length);
    if (!text.starts_with("Q:"))
        return std::nullopt;
    float v[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t offset = 2 + 3 * k;
        // Example: "Q:128255000064" gives 0, 0.9921875, -1 and -0.5. With "Q:130" only field 0
        // changes, and fields 1 to 3 keep their earlier numbers.
        const std::string_view field = offset < text.size() ? text.substr(offset, 3) : "";
        if (const auto n = ScanInt(field))
            m_fields[k] = *n;
        // A field that has never been read is still 0, which gives -1.0.
        v[k] = static_cast<float>(m_fields[k] - 128) * 0.0078125f;
    }
    return Quaternion{v[0], v[1], v[2], v[3]};
}
