// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/diskspace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "platform/errortext.h"

FreeSpace FreeBytes(const std::filesystem::path& path) {
    FreeSpace space;
    struct statvfs disk {};
    // On failure bytes stays 0 and error holds the errno text, so Known() is false.
    if (::statvfs(path.c_str(), &disk) != 0) {
        space.error = ErrnoText(errno);
        return space;
    }
    // f_bavail counts the blocks an unprivileged user may take, in units of f_frsize: 1000 blocks
    // of 4096 bytes give 4096000 bytes.
    space.bytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    return space;
}

std::string SizeText(std::uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / kMegabyte;
    // Below one MiB the count is rounded up to whole KB, so 1500 bytes give (1500 + 1023) / 1024 =
    // 2 KB. Up to 10 MB keeps one decimal, up to 1024 MB none, and above that GB, so 5000 MB shows
    // as 4.9 GB.
    if (bytes < kMegabyte)
        std::snprintf(text, sizeof text, "%llu KB",
                      static_cast<unsigned long long>((bytes + 1023) / 1024));
    else if (mb < 10)
        std::snprintf(text, sizeof text, "%.1f MB", mb);
    else if (mb < 1024)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1024);
    return text;
}

std::string NotEnoughSpaceText(const std::string& what, std::uint64_t needed,
                               const std::filesystem::path& folder, std::uint64_t free) {
    return what + " needs about " + SizeText(needed) + "; the disk of " + folder.string() +
           " has only " + SizeText(free) + " free.";
}
