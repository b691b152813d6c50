// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/asfformat.h"

#include <cstring>

namespace asf {

// p[0] is the lowest byte. The loop starts at the highest byte and shifts each lower one in, so
// {0x34, 0x12} gives 0x1234. The value fits only when bytes is at most 8.
std::uint64_t Little(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint64_t Little64(const unsigned char* p) {
    return Little(p, 8);
}

// The caller keeps at + 8 within bytes; nothing here checks it.
std::uint64_t Little64(const std::string& bytes, std::size_t at) {
    return Little64(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// The lowest byte is written first, the reverse of Little64. bytes must already hold at + 8 bytes.
void PutLittle64(std::string& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

// The size check comes first, so a buffer too short for the GUID gives false instead of a read
// past its end.
bool IsGuid(const std::string& bytes, std::size_t at, const Guid& guid) {
    return bytes.size() >= at + 16 && std::memcmp(bytes.data() + at, guid.data(), 16) == 0;
}

// start must hold at least 24 bytes, the GUID and the size field. A size below kHeaderStart cannot
// hold the header's own fields. A size that leaves no room for the data object's 50-byte header is
// refused: a size of 5000 in a file of 5030 bytes gives 0.
std::uint64_t HeaderObjectSize(const unsigned char* start, std::uint64_t fileSize) {
    if (std::memcmp(start, kHeaderObject.data(), kHeaderObject.size()) != 0)
        return 0;
    const std::uint64_t size = Little64(start + 16);
    if (size < kHeaderStart || size > kMaxHeaderSize || fileSize < size + kDataHeaderSize)
        return 0;
    return size;
}

// Each object starts with its GUID and a 64-bit size at +16. The walk steps from object to object
// by that size until it reaches the data object's start.
bool FindFileProperties(Header& header) {
    const std::size_t size = header.data;
    if (header.bytes.size() < size)
        return false;
    for (std::size_t at = kHeaderStart; at + 24 <= size;) {
        const std::uint64_t objectSize = Little64(header.bytes, at + 16);
        // A size under 24 would not step past the object's own GUID and size, and 0 would never
        // advance. A size over the rest of the header would run out of it.
        if (objectSize < 24 || objectSize > size - at)
            return false;
        if (IsGuid(header.bytes, at, kFileProperties)) {
            header.properties = at;
            // The first match decides. It counts only when it is long enough for every field up to
            // the maximum bit rate, so the header's offsets can be read and written.
            return objectSize >= kFilePropertiesSize;
        }
        at += objectSize;
    }
    return false;
}

namespace {
// The fields of a data packet, read in order; a read past its end leaves ok false.
class PacketCursor {
public:
    PacketCursor(const unsigned char* p, std::size_t size) : m_p(p), m_size(size) {}
    // m_at never passes m_size, so the subtraction cannot wrap. After one failed read every later
    // read returns 0, so a caller can read a run of fields and check Ok once.
    std::uint32_t Bytes(int n) {
        if (!m_ok || n > static_cast<int>(m_size - m_at)) {
            m_ok = false;
            return 0;
        }
        const auto v = static_cast<std::uint32_t>(Little(m_p + m_at, n));
        m_at += static_cast<std::size_t>(n);
        return v;
    }
    // A field whose length a two-bit type gives: none, 1, 2 or 4 bytes.
    std::uint32_t Field(std::uint32_t type) { return Bytes(FieldBytes(type)); }
    // Only the two low bits are used, so callers can pass a flags byte shifted to the field's
    // place without masking it.
    static int FieldBytes(std::uint32_t type) {
        static constexpr int kBytes[] = {0, 1, 2, 4};
        return kBytes[type & 3];
    }
    void Skip(std::size_t n) {
        if (m_ok && n <= m_size - m_at)
            m_at += n;
        else
            m_ok = false;
    }
    std::size_t At() const { return m_at; }
    bool Ok() const { return m_ok; }

private:
    const unsigned char* m_p;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

}  // namespace

bool ReadPacket(const unsigned char* p, std::size_t size, int& stream,
                std::optional<FrameEnd>& end) {
    PacketCursor c(p, size);
    // When its top bit is set, the first byte is the error correction flag byte, and the length
    // type flags follow it.
    std::uint32_t flags = c.Bytes(1);
    if (flags & 0x80) {
        // Error correction data of the length in the low bits, of the one type there is.
        if (flags & 0x70)
            return false;
        c.Skip(flags & 0x0F);
        flags = c.Bytes(1);
    }
    // Length type flags: bit 0 marks multiple payloads, bits 1-2 the sequence type, 3-4 the
    // padding type, 5-6 the packet length type. Property flags: bits 0-1 give the replicated data
    // length type, 2-3 the offset type, 4-5 the media object number type.
    const std::uint32_t property = c.Bytes(1);
    const std::uint32_t length = c.Field(flags >> 5);
    c.Field(flags >> 1);  // sequence
    const std::uint32_t padding = c.Field(flags >> 3);
    c.Skip(6);  // send time and duration
    // A packet length, when present, must equal the size the caller gives.
    if (((flags >> 5) & 3) != 0 && length != size)
        return false;
    const bool multiple = flags & 1;
    std::uint32_t payloads = 1;
    std::uint32_t lengthType = 0;
    if (multiple) {
        const std::uint32_t b = c.Bytes(1);
        // The low six bits count the payloads; the top two give the type of each payload's length
        // field.
        payloads = b & 0x3F;
        lengthType = b >> 6;
    }
    if (!c.Ok() || payloads == 0 || padding > size - c.At())
        return false;
    // Padding fills the packet's end, so payload data must stop at limit.
    const std::size_t limit = size - padding;
    const int numberBytes = PacketCursor::FieldBytes(property >> 4);
    for (std::uint32_t i = 0; i < payloads; ++i) {
        const auto id = static_cast<int>(c.Bytes(1) & 0x7F);
        const std::uint32_t number = c.Field(property >> 4);
        const std::uint32_t offset = c.Field(property >> 2);
        const std::uint32_t replicated = c.Field(property);
        // Compressed payloads (replicated data of 1 byte) are no writer's of ours.
        if (replicated < 8)
            return false;
        const std::uint32_t objectSize = c.Bytes(4);
        const std::uint32_t time = c.Bytes(4);
        c.Skip(replicated - 8);
        if (!c.Ok() || c.At() > limit)
            return false;
        const std::uint32_t bytes =
            multiple ? c.Field(lengthType) : static_cast<std::uint32_t>(limit - c.At());
        // A packet with no media object number cannot yield a FrameEnd, so it is refused.
        if (!c.Ok() || bytes == 0 || bytes > limit - c.At() || numberBytes == 0)
            return false;
        if (stream < 0)
            stream = id;
        else if (id != stream)
            return false;
        // A payload completes its frame when it reaches the object's size, as with offset 2000
        // plus 1000 bytes of a 3000-byte object. A later payload that also ends a frame replaces
        // end, so end holds the packet's last.
        if (static_cast<std::uint64_t>(offset) + bytes == objectSize)
            end = FrameEnd{time, number, numberBytes};
        c.Skip(bytes);
    }
    return c.Ok();
}

}  // namespace asf
