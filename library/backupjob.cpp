// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/backupjob.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "library/listfile.h"
#include "platform/diskspace.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"
#include "platform/posixfile.h"

namespace fs = std::filesystem;

namespace {
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool FolderReachable(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
}
}  // namespace

std::vector<std::string> SelectBackupFiles(const std::vector<std::string>& pathsTopFirst,
                                           std::string_view dateKey) {
    std::vector<std::string> selected;
    for (const std::string& path : pathsTopFirst) {
        const std::string_view name = BaseName(path);
        if (!IsVideoFileName(name) || name.substr(8).rfind(dateKey, 0) != 0)
            continue;
        selected.push_back(path);
        if (selected.size() == kMaxBackupFiles)
            break;
    }
    return selected;
}

std::string BackupDateLabel(std::string_view dateKey) {
    return (std::string(dateKey.substr(0, 8)) + "????????").substr(0, 8);
}

std::uint64_t BackupBytesNeeded(const std::vector<std::string>& files, const fs::path& folder) {
    std::uint64_t bytes = 0;
    bool any = false;
    for (const std::string& file : files) {
        struct stat there {};
        struct stat source {};
        // What is there already is left alone, and a source that is gone is reported by the run.
        if (::lstat((folder / std::string(BaseName(file))).c_str(), &there) == 0 ||
            ::stat(file.c_str(), &source) != 0)
            continue;
        bytes += static_cast<std::uint64_t>(source.st_size);
        any = true;
    }
    return any ? bytes + kSlackBytes : 0;
}

std::string BackupRoomProblem(const std::vector<std::string>& files, const fs::path& folder) {
    if (!FolderReachable(folder))
        return {};
    const FreeSpace space = FreeBytes(folder);
    const std::uint64_t needed = BackupBytesNeeded(files, folder);
    if (!space.Known() || space.bytes >= needed)
        return {};
    return "Not enough free space in the backup folder: nothing was copied.\n" +
           NotEnoughSpaceText("Copying the recordings not yet there", needed, folder, space.bytes) +
           "\nMake room there, or back up a shorter period.";
}

BackupJob::BackupJob(QObject* parent) : Job(parent) {}

BackupJob::~BackupJob() {
    Cancel();
}

bool BackupJob::Start(std::vector<std::string> files, fs::path folder) {
    if (!PrepareStart())
        return false;
    m_files = std::move(files);
    m_folder = std::move(folder);
    m_total = static_cast<int>(m_files.size());
    m_examined = 0;
    m_copied = 0;
    m_cleared = 0;
    {
        std::lock_guard lock(m_failuresMutex);
        m_failures.clear();
    }
    Launch();
    return true;
}

std::vector<BackupFailure> BackupJob::Failures() const {
    std::lock_guard lock(m_failuresMutex);
    return m_failures;
}

std::string BackupJob::FailureText(int maxLines) const {
    const std::vector<BackupFailure> failures = Failures();
    std::string text;
    int shown = 0;
    for (const BackupFailure& failure : failures) {
        if (shown == maxLines) {
            text += "... and " + std::to_string(failures.size() - shown) + " more\n";
            break;
        }
        text += std::string(BaseName(failure.file)) + ": " + failure.reason + "\n";
        ++shown;
    }
    return text;
}

void BackupJob::Fail(const std::string& file, const std::string& reason) {
    std::lock_guard lock(m_failuresMutex);
    m_failures.push_back({file, reason});
}

void BackupJob::Run() {
    // What a killed run left: no live process holds those files any more.
    m_cleared = RemoveAbandonedCopies(m_folder, IsVideoFileName);

    // A copy whose bytes are all written is finished (on the disk, named) on a thread of its
    // own while the next one's bytes are copied, so the waits for the disk overlap the copying.
    // At most two wait, so that the disk is never far behind.
    std::mutex mutex;  // guards the queue and ending (this thread and the finisher)
    std::condition_variable changed;
    std::deque<std::pair<PendingCopy, std::string>> queue;
    bool ending = false;
    std::atomic<bool> unreachable{false};
    std::thread finisher([&] {
        for (;;) {
            std::pair<PendingCopy, std::string> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || ending; });
                if (queue.empty())
                    return;
                next = std::move(queue.front());
                queue.pop_front();
            }
            changed.notify_all();
            const std::string error = next.first.Finish(false);
            if (error.empty()) {
                ++m_copied;
            } else {
                Fail(next.second, error);
                // A share that went away: the files left can't get there either.
                if (!FolderReachable(m_folder))
                    unreachable = true;
            }
            ++m_examined;
        }
    });
    std::size_t next = 0;
    for (; next < m_files.size() && !m_cancel && !unreachable; ++next) {
        const std::string& file = m_files[next];
        const fs::path target = m_folder / std::string(BaseName(file));
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0) {
            // Never replaced; but one that isn't the recording is no backup of it.
            struct stat source {};
            if (::stat(file.c_str(), &source) == 0 && S_ISREG(there.st_mode) &&
                there.st_size != source.st_size)
                Fail(file,
                     "the backup folder holds another file of this name (an older copy of it, or "
                     "another recording), left as it is");
            ++m_examined;
            continue;
        }
        // A backup reported done must survive a power cut: each copy is on the disk before it
        // takes its name, and the folder with the names is before the run ends.
        PendingCopy copy;
        const std::string error =
            copy.Start(file, target, &m_cancel, PendingCopy::Flush::OnDiskNamedLater);
        if (!error.empty() && m_cancel)
            break;
        if (error.empty()) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return queue.size() < 2; });
            queue.emplace_back(std::move(copy), file);
            lock.unlock();
            changed.notify_all();
            continue;
        }
        Fail(file, error);
        ++m_examined;
        if (!FolderReachable(m_folder)) {
            ++next;
            break;
        }
    }
    // The copies whose bytes are complete are kept, also on a stop.
    {
        std::lock_guard lock(mutex);
        ending = true;
    }
    changed.notify_all();
    finisher.join();
    if (m_copied > 0 && !SyncFolderOf(m_folder / "."))
        Fail(m_folder.string(),
             "the names of the copies may not be on the disk: " + ErrnoText(errno));
    const std::string notReached =
        m_cancel ? "the backup was stopped" : "the backup folder can't be reached";
    for (; next < m_files.size(); ++next)
        Fail(m_files[next], notReached);
}
