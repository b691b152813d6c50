#include "library/backupjob.h"

#include <QMetaObject>

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "library/listfile.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"

namespace fs = std::filesystem;

namespace {
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Finished copies wait here for their flush and rename, a few at a time.
class SettleQueue {
public:
    static constexpr std::size_t kMaxWaiting = 2;

    // Waits for room.
    using Item = std::pair<std::string, PendingCopy>;  // the recording and its copy

    void Push(Item item) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_copies.size() < kMaxWaiting; });
        m_copies.push_back(std::move(item));
        m_ready.notify_one();
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_one();
    }
    // The next copy, or false when closed and empty.
    bool Pop(Item& item) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_copies.empty(); });
        if (m_copies.empty())
            return false;
        item = std::move(m_copies.front());
        m_copies.pop_front();
        m_room.notify_one();
        return true;
    }

private:
    std::mutex m_mutex;  // guards the members below (copy thread and settler)
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<Item> m_copies;
    bool m_closed = false;
};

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

BackupJob::BackupJob(QObject* parent) : QObject(parent) {}

BackupJob::~BackupJob() {
    Cancel();
}

bool BackupJob::Start(std::vector<std::string> files, fs::path folder) {
    if (m_thread.Running())
        return false;
    m_thread.Join();
    m_files = std::move(files);
    m_folder = std::move(folder);
    m_total = static_cast<int>(m_files.size());
    m_examined = 0;
    m_copied = 0;
    m_cleared = 0;
    m_cancel = false;
    m_done = false;
    {
        std::lock_guard lock(m_failuresMutex);
        m_failures.clear();
    }
    m_thread.Start([this] { Run(); });
    return true;
}

void BackupJob::Cancel() {
    m_cancel = true;
    m_thread.Join();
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

    SettleQueue queue;
    std::thread settler([this, &queue] {
        SettleQueue::Item item;
        while (queue.Pop(item)) {
            auto& [file, copy] = item;
            if (m_cancel) {
                // Dropping the copy removes its file.
                Fail(file, "the backup was stopped");
                copy = PendingCopy();
                continue;
            }
            if (std::string error = copy.Finish(false); error.empty())
                ++m_copied;
            else
                Fail(file, error);
            ++m_examined;
        }
    });

    std::size_t next = 0;
    for (; next < m_files.size() && !m_cancel; ++next) {
        const std::string& file = m_files[next];
        const fs::path target = m_folder / std::string(BaseName(file));
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0) {
            // Never replaced; but one that isn't the recording is no backup of it.
            struct stat source {};
            if (::stat(file.c_str(), &source) == 0 && S_ISREG(there.st_mode) &&
                there.st_size != source.st_size)
                Fail(file, "a different file of this name is in the backup folder (left as it is)");
            ++m_examined;
            continue;
        }
        PendingCopy copy;
        if (std::string error = copy.Start(file, target, &m_cancel); !error.empty()) {
            if (m_cancel)
                break;
            Fail(file, error);
            ++m_examined;
            // A share that went away: the files left can't get there either.
            if (!FolderReachable(m_folder)) {
                ++next;
                break;
            }
            continue;
        }
        queue.Push({file, std::move(copy)});
    }
    queue.Close();
    settler.join();
    const std::string notReached =
        m_cancel ? "the backup was stopped" : "the backup folder can't be reached";
    for (; next < m_files.size(); ++next)
        Fail(m_files[next], notReached);
    m_done = true;
    QMetaObject::invokeMethod(
        this, [this] { emit Finished(); }, Qt::QueuedConnection);
}
