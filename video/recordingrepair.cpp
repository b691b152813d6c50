#include "video/recordingrepair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/atomicfile.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"
#include "video/videoio.h"

namespace {
using Guid = std::array<unsigned char, 16>;
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

std::uint64_t Little64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
}  // namespace

bool IsUnfinishedRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[30];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header, kHeaderObject.data(), 16) != 0)
        return false;
    const std::uint64_t headerSize = Little64(header + 16);
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(path, ec);
    // The data object's own header (50 bytes) and at least one packet after the header.
    if (ec || headerSize > (1u << 20) || fileSize <= headerSize + 50)
        return false;
    std::string objects(headerSize - sizeof header, '\0');
    if (!in.read(objects.data(), static_cast<std::streamsize>(objects.size())))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(objects.data());
    for (std::size_t at = 0; at + 24 <= objects.size();) {
        const std::uint64_t size = Little64(p + at + 16);
        if (size < 24 || at + size > objects.size())
            return false;
        // The file properties: the file's size at 40 and its packet count at 56 are written
        // when the file is closed.
        if (std::memcmp(p + at, kFileProperties.data(), 16) == 0 && size >= 64)
            return Little64(p + at + 56) == 0;
        at += size;
    }
    return false;
}

std::string RepairRecording(const std::string& path, long long& frames) {
    frames = 0;
    std::string temp = TemporaryPattern(path).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return ErrnoText(errno);
    ::close(fd);
    std::string error = RemuxVideoFile(path, temp, frames);
    if (error.empty() && frames == 0)
        error = "no frame could be read from it";
    if (error.empty()) {
        const int out = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (out < 0 || ::fsync(out) != 0)
            error = ErrnoText(errno);
        if (out >= 0)
            ::close(out);
    }
    if (error.empty())
        error = ReplaceWithTemporary(temp, path);
    if (!error.empty())
        ::unlink(temp.c_str());
    return error;
}
