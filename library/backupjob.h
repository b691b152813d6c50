// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/job.h"

// At most this many recordings are copied in one run; a second run with the same date copies the
// rest, since files already there are skipped.
inline constexpr int kMaxBackupFiles = 1000;

// The paths among rows (the list of all recordings, top row first) whose file name, a name of
// the recordings' 26-character scheme, has dateKey (a prefix of YYYYMMDDhhmmss) right after its
// eight-digit ID; at most kMaxBackupFiles, from the top.
std::vector<std::string> SelectBackupFiles(const std::vector<std::string>& pathsTopFirst,
                                           std::string_view dateKey);

// The date as the progress dialog shows it: the key with question marks for the digits not given,
// eight characters ("2024????", "202405??", "20240506").
std::string BackupDateLabel(std::string_view dateKey);

// The room a backup of files into folder takes: the sizes of those it doesn't hold yet, with a
// little slack for the file system (0 when it holds them all).
std::uint64_t BackupBytesNeeded(const std::vector<std::string>& files,
                                const std::filesystem::path& folder);
// Whether the disk of folder has room for that: "" or the operator's message, naming what is
// needed and what is free. A folder that cannot be reached is left to the backup, which names
// each file it could not copy.
std::string BackupRoomProblem(const std::vector<std::string>& files,
                              const std::filesystem::path& folder);

struct BackupFailure {
    std::string file;    // the recording's path
    std::string reason;  // why it is not in the backup folder
};

// Copies recordings into the backup folder that it doesn't hold yet, on a thread of its own; the
// recordings stay as they are and nothing in the backup folder is replaced. Each file is copied
// under a temporary name and takes its own only when it is complete, on the disk and as long as
// the recording, so the backup folder never holds a part of a file under a recording's name,
// whatever happens to the program or the share; the name is on the disk before the file counts
// as copied. The counters may be read from any thread while it runs; the object lives on the
// owner's thread, which gets Finished. Destroying it abandons the copy under
// way (its temporary file goes) and joins the thread.
class BackupJob : public Job {
    Q_OBJECT

public:
    explicit BackupJob(QObject* parent = nullptr);
    ~BackupJob() override;

    // Starts copying files into folder. False, and nothing started, while a backup still runs.
    // Cancel abandons the copy under way and the files not yet reached.
    bool Start(std::vector<std::string> files, std::filesystem::path folder);

    JobProgress Progress() const override { return {m_examined, m_total}; }
    int Total() const { return m_total; }
    int Examined() const { return m_examined; }  // files handled so far, copied or not
    int Copied() const { return m_copied; }      // files that are now in the backup folder
    bool Done() const { return !Running(); }     // the run has ended (also when cancelled)
    // Temporary files of killed earlier runs cleared from the backup folder by this run.
    int ClearedTemporaries() const { return m_cleared; }
    // The files that were not copied and why (complete once Done).
    std::vector<BackupFailure> Failures() const;
    // The failures for a message: one line a file, at most maxLines, then how many more.
    std::string FailureText(int maxLines = 20) const;

private:
    void Run() override;
    void Fail(const std::string& file, const std::string& reason);

    std::vector<std::string> m_files;    // set by Start before the thread runs, then read-only
    std::filesystem::path m_folder;      // likewise
    std::atomic<int> m_total{0};         // set by Start
    std::atomic<int> m_examined{0};      // written by the copy thread, read by anyone
    std::atomic<int> m_copied{0};        // likewise
    std::atomic<int> m_cleared{0};       // written by the copy thread
    mutable std::mutex m_failuresMutex;  // guards m_failures (copy thread and owner)
    std::vector<BackupFailure> m_failures;
};
