// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/job.h"

// Why folder cannot be taken as the save folder ("" when it can be listed): it is not there, is
// no folder, or cannot be read (a network share offline, no rights).
std::string FolderReadProblem(const std::filesystem::path& folder);

// The status line's note of the copy a replaced list file left (KeptCopy).
std::string KeptListText(const std::filesystem::path& copy);
// The operator's message for a save folder that was picked but can't be read.
std::string UnreadableSaveFolderText(const std::filesystem::path& folder,
                                     const std::string& reason);
// The operator's message when the list file could not be kept aside before it was replaced.
std::string ListNotKeptText(const std::filesystem::path& listFile, const std::string& reason);

// Makes the list file anew from the video files in the save folder and its subfolders: one line a
// file, with its ID and time from the name, its length and its memo tag read from the file. The
// walk and the measuring run on threads of their own; the new list is written to a temporary file
// that replaces the list file only when every file has been measured, so a stopped or killed
// rebuild leaves the old list as it was. A list file that it replaces with other lines is kept
// beside it first, as "Kiravo_list.txt.replaced-YYYYMMDD-hhmmss". The object lives on the owner's
// thread, which gets Finished; destroying it stops the rebuild and joins its threads.
class ListRebuildJob : public Job {
    Q_OBJECT

public:
    // The length of a recording as the list shows it, "0" when it can't be read; its memo tag.
    // Both are called on the job's threads, several at a time.
    using FileText = std::function<std::string(const std::string& path)>;

    ListRebuildJob(FileText durationOf, FileText memoOf, QObject* parent = nullptr);
    ~ListRebuildJob() override;

    // Walks folder and replaces listFile. False, and nothing started, while a rebuild runs.
    // Cancel stops the walk; the list file keeps what it had.
    bool Start(std::filesystem::path folder, std::filesystem::path listFile);
    // The files measured so far; the total is not known before the walk ends.
    JobProgress Progress() const override { return {std::abs(m_count.load()), 0}; }

    // The files listed so far while it runs (positive), the total as a negative number once it
    // has ended (0 when nothing was found).
    int Count() const { return m_count; }
    bool Done() const { return !Running(); }
    // True once the list file has been replaced.
    bool Written() const { return m_written; }
    // The copy of the list file as it was before it was replaced ("" when there was none to keep).
    // Read once the run has ended.
    const std::filesystem::path& KeptCopy() const { return m_keptCopy; }
    // Folders and files that could not be read and were left out.
    int Skipped() const { return m_skipped; }
    // Error(): why the list file was not replaced, as the operator is told ("" when it was, or
    // while it runs).
    // "---> : 0012" while it runs, "done : 0042" at the end, with the number left out when some
    // could not be read.
    std::string ProgressText() const;
    // The time the rebuild took, once it has ended.
    double Seconds() const { return m_seconds; }

private:
    void Run() override;

    FileText m_durationOf;
    FileText m_memoOf;
    std::filesystem::path m_folder;      // set by Start before the thread runs
    std::filesystem::path m_listFile;    // likewise
    std::filesystem::path m_keptCopy;    // written by the job before its run ends
    std::atomic<int> m_count{0};         // written by the job's threads, read by anyone
    std::atomic<int> m_skipped{0};       // likewise
    std::atomic<bool> m_written{false};  // set by the job
    std::atomic<double> m_seconds{0};    // set by the job at its end
};
