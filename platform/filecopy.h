// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Gives the file temp the name target unless a file has that name already (even one made a
// moment before); "" or the reason ("<target> exists already").
std::string RenameNoReplace(const std::string& temp, const std::filesystem::path& target);

// Gives the file temp the name target; the file that was there goes to the trash once the new one
// is in its place (it keeps the second name "<name>.replaced-YYYYMMDD-hhmmss" there, so it can be
// told apart and restored). "" or the reason.
std::string ReplaceWithTemporary(const std::string& temp, const std::filesystem::path& target);

// Checks or changes a finished copy at its temporary path before it takes its name: "" to go
// on, otherwise the reason to give up.
using CopyStep = std::function<std::string(const std::string& temporaryPath)>;

// A copy on its way to target: the bytes go to a temporary file beside target (TemporaryPattern),
// which stays locked while the copy is open, so that a later run can tell a copy abandoned by a
// killed process (RemoveAbandonedCopies) from one that another process is still writing. The
// two halves may run on different threads: the bytes of the next file can be copied while the
// last one is still being flushed to disk. An unfinished copy removes its file when it goes.
class PendingCopy {
public:
    // OnDisk: Finish waits until the bytes are on the disk before the copy takes its name, and
    // until the name is on the disk after, so that not even a power cut can leave a part of the
    // file under its name or lose a copy reported done (a backup, a copy that replaces a file).
    // OnDiskNamedLater: as OnDisk, but the caller syncs the folder (SyncFolderOf) once after a
    // batch of copies into it, before it reports them done.
    // Written: the system writes the bytes out in its own time, as cp does.
    enum class Flush { OnDisk, OnDiskNamedLater, Written };

    PendingCopy() = default;
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    ~PendingCopy();

    // Copies the bytes of source into a new temporary file and starts writing them out. cancel,
    // when given, abandons the copy between two blocks. "" or the reason (nothing left behind).
    std::string Start(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel = nullptr, Flush flush = Flush::OnDisk);
    // Waits until the bytes are on the disk (OnDisk; then the folder too), checks that the copy is
    // whole (all written and as long as the source was; a network share reports its write errors
    // here), runs step (when given) and gives the copy target's name: with replace false a file at
    // target is never replaced ("exists already"); with replace true the file there goes to the
    // trash once the copy is in its place. "" or the reason; a failure leaves no file behind.
    std::string Finish(bool replace, const CopyStep& step = {});

    const std::filesystem::path& Target() const { return m_target; }
    off_t Size() const { return m_size; }

private:
    void Discard();

    int m_out = -1;  // the temporary file, open and locked until Finish or Discard
    std::string m_temp;
    std::filesystem::path m_target;
    off_t m_size = 0;  // the source's length when it was copied
    Flush m_flush = Flush::OnDisk;
};

// Copies source to target with PendingCopy's two halves in one go. Returns "" or the reason.
std::string CopyFileAtomically(const std::filesystem::path& source,
                               const std::filesystem::path& target, bool replace,
                               const CopyStep& step = {},
                               const std::atomic<bool>* cancel = nullptr);

// Deletes the temporary files of copies into folder that were abandoned (the process that wrote
// them was killed) and whose target name forTarget accepts; a copy still being written by a
// live process holds its lock and is left alone. Returns the number deleted.
int RemoveAbandonedCopies(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view targetName)>& forTarget);
