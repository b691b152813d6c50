// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr std::uint64_t kMegabyte = 1024 * 1024;
// Asked of a disk beyond the files a job writes: the file system's own blocks, a temporary name,
// a list file written meanwhile.
inline constexpr std::uint64_t kSlackBytes = 4 * kMegabyte;

// The free space of a disk as an ordinary user's file may take it (the superuser's own reserve
// left out), or why the disk could not be asked.
struct FreeSpace {
    std::uint64_t bytes = 0;
    std::string error;  // the system's reason; empty when bytes holds the answer
    bool Known() const { return error.empty(); }
};

// The free space of the disk that holds path (a folder, or a file on it).
FreeSpace FreeBytes(const std::filesystem::path& path);

// An amount of bytes for the operator: "850 KB", "3.4 MB", "350 MB", "4.9 GB".
std::string SizeText(std::uint64_t bytes);

// The operator's reason for work that does not fit: "<what> needs about N; the disk of <folder>
// has only M free."
std::string NotEnoughSpaceText(const std::string& what, std::uint64_t needed,
                               const std::filesystem::path& folder, std::uint64_t free);
