// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posixfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Closes only a descriptor that opened; a failed open leaves -1, and nothing is closed then.
FileHandle::~FileHandle() {
    if (fd >= 0)
        ::close(fd);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves p and size on by n and asks
        // again: 10 bytes taken as 6, then 4, end after two calls.
        const ssize_t n = ::write(fd, p, size);
        // A signal came before any byte was written, so the same write is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the descriptor's position alone, so the loop carries the offset forward
        // itself.
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ReadAllAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from pread means the file ended before size bytes; it becomes EIO so that errno is
        // set as on any other failure.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool SyncFolderOf(const std::filesystem::path& file) {
    // A bare file name lies in the current folder.
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL or ENOTSUP from fsync on a folder means the file system does not sync folders, which
    // counts as success; the handle closes the folder on every return.
    return dir.fd >= 0 && (::fsync(dir.fd) == 0 || errno == EINVAL || errno == ENOTSUP);
}
