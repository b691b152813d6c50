// SPDX-License-Identifier: GPL-3.0-or-later
// The ASF readers of the recording repair on arbitrary bytes: the input is taken as the start of
// a recording (its header objects) and, from a size its first byte chooses, as a row of data
// packets, read from the end as the repair reads them.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "video/asfformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= asf::kHeaderStart) {
        const std::uint64_t headerSize = asf::HeaderObjectSize(data, size);
        if (headerSize != 0) {
            if (headerSize < asf::kHeaderStart || headerSize + asf::kDataHeaderSize > size)
                std::abort();
            asf::Header header;
            header.bytes.assign(reinterpret_cast<const char*>(data),
                                headerSize + asf::kDataHeaderSize);
            header.data = headerSize;
            if (asf::FindFileProperties(header) &&
                (header.properties < asf::kHeaderStart ||
                 header.properties + asf::kFilePropertiesSize > headerSize))
                std::abort();
        }
    }
    if (size < 2)
        return 0;
    // Packets of 1 to 256 bytes after the first.
    const std::size_t packetSize = std::size_t(data[0]) + 1;
    const std::uint8_t* packets = data + 1;
    const std::size_t count = (size - 1) / packetSize;
    int stream = -1;
    for (std::size_t i = count; i-- > 0;) {
        std::optional<asf::FrameEnd> end;
        if (!asf::ReadPacket(packets + i * packetSize, packetSize, stream, end))
            break;
        if (end && (end->numberBytes < 1 || end->numberBytes > 4))
            std::abort();
        if (stream < 0 || stream > 0x7F)
            std::abort();
    }
    return 0;
}
