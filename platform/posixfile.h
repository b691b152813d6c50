// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// The descriptor-level steps the program's own file writers share (the atomic writer, the file
// copier, the recording repair): whole writes and reads that go on after a signal, a descriptor
// closed with its owner, a folder put on the disk. Each returns false with errno set.

// A descriptor closed when it goes.
struct FileHandle {
    int fd;
    explicit FileHandle(int f) : fd(f) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
};

// Writes all of size bytes at the descriptor's position.
bool WriteAll(int fd, const void* data, std::size_t size);
// Writes all of size bytes at offset.
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Reads exactly size bytes from offset; a file that ends before is an error (EIO).
bool ReadAllAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Puts the folder of file on the disk: a new name or a name gone is there only once its folder
// is. A file system that does not sync folders (some network shares) puts names on its disk by
// itself, and counts as done.
bool SyncFolderOf(const std::filesystem::path& file);
