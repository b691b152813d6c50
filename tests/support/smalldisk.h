// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/diskspace.h"

// A small memory file system mounted on a folder for the lifetime of the object (the
// superuser's only): a disk that fills up for real. Tests skip when it could not be mounted.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, const std::string& size) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_mounted = ::geteuid() == 0 &&
                    ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    // Takes up whatever room is left.
    void Fill() const { FillTo(0); }
    // Takes up room until no more than leaveBytes are free (another program filling the disk).
    void FillTo(std::uint64_t leaveBytes) const {
        std::FILE* f = std::fopen((m_folder / "filler").c_str(), "ab");
        if (!f)
            return;
        const std::string block(4096, 'x');
        for (;;) {
            const FreeSpace space = FreeBytes(m_folder);
            if (!space.Known() || space.bytes <= leaveBytes)
                break;
            const std::uint64_t chunk = std::min<std::uint64_t>(space.bytes - leaveBytes, 1 << 20);
            std::uint64_t written = 0;
            while (written < chunk && std::fwrite(block.data(), 1, block.size(), f) == block.size())
                written += block.size();
            if (std::fflush(f) != 0 || written < chunk)
                break;
        }
        std::fclose(f);
    }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};
