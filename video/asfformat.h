// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The parts of the ASF container (the WMV recordings' format) that the repair reads and writes:
// the header object with its file properties, the data object's own header, and the data
// packets as the writer lays them out. Pure: bytes in, fields out; nothing here reads a file.
namespace asf {

using Guid = std::array<unsigned char, 16>;
inline constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The header object's own fields: GUID, size, object count and two reserved bytes.
inline constexpr std::size_t kHeaderStart = 30;
// The data object's own header: GUID, size, file ID, packet count and two reserved bytes.
inline constexpr std::size_t kDataHeaderSize = 50;
inline constexpr std::uint64_t kMaxHeaderSize = 1u << 20;
// The file properties object up to its maximum bit rate, and where its fields are.
inline constexpr std::uint64_t kFilePropertiesSize = 104;
inline constexpr std::size_t kFileSizeAt = 40;
inline constexpr std::size_t kPacketCountAt = 56;
inline constexpr std::size_t kPlayDurationAt = 64;
inline constexpr std::size_t kSendDurationAt = 72;
inline constexpr std::size_t kPrerollAt = 80;
inline constexpr std::size_t kFlagsAt = 88;
inline constexpr std::size_t kMinPacketSizeAt = 92;
inline constexpr std::size_t kMaxPacketSizeAt = 96;
inline constexpr std::uint32_t kBroadcastFlag = 1;
// The data object's size and packet count.
inline constexpr std::size_t kDataSizeAt = 16;
inline constexpr std::size_t kDataPacketCountAt = 40;
// Times in the file properties are in 100 ns, those of the packets in ms.
inline constexpr std::uint64_t kUnitsPerMs = 10000;

// Little-endian numbers of the given bytes.
std::uint64_t Little(const unsigned char* p, int bytes);
std::uint64_t Little64(const unsigned char* p);
std::uint64_t Little64(const std::string& bytes, std::size_t at);
void PutLittle64(std::string& bytes, std::size_t at, std::uint64_t v);
bool IsGuid(const std::string& bytes, std::size_t at, const Guid& guid);

// The header of an ASF file: the header object and the data object's own header after it.
struct Header {
    std::string bytes;
    std::size_t properties = 0;  // where the file properties object starts
    std::size_t data = 0;        // where the data object starts (the header object's size)
};

// The size of the header object from the first kHeaderStart bytes of a file of fileSize bytes;
// 0 when they start no ASF header object that a data object's header can follow.
std::uint64_t HeaderObjectSize(const unsigned char* start, std::uint64_t fileSize);
// Finds the file properties object among the header objects of header.bytes (header.data set):
// false when there is no whole one, or the objects do not fit in the header.
bool FindFileProperties(Header& header);

// The last frame a packet completes: its presentation time (ms, the preroll included) and its
// media object number, which counts the frames in a field of numberBytes bytes.
struct FrameEnd {
    std::uint32_t time = 0;
    std::uint32_t number = 0;
    int numberBytes = 0;
};

// Reads a data packet laid out as the writer lays them: optional error correction data, then
// one or more payloads, all of one stream, each with its media object's size and time. False
// when the packet is not such a one (garbage a power cut left, another writer's layout);
// end gets the last frame whose last part is in the packet, if any. stream is the stream met
// so far (-1 before any), and is set by the first payload.
bool ReadPacket(const unsigned char* p, std::size_t size, int& stream,
                std::optional<FrameEnd>& end);

}  // namespace asf
