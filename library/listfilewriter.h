// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Rewrites the list file on a thread of its own, so a clinic's list of 100,000 rows (megabytes,
// flushed to disk) never holds the window. Writes are coalesced: while one runs, later posts
// replace each other and only the newest is written next; two writes never run at once.
class ListFileWriter {
public:
    // Called on the writer thread when a write fails after the previous one succeeded (so a
    // full disk is reported once, not on every change), with the file and the reason.
    using FailureHandler =
        std::function<void(const std::filesystem::path& file, const std::string& reason)>;

    explicit ListFileWriter(FailureHandler onFailure);
    // Writes what is pending, then ends the thread.
    ~ListFileWriter();
    ListFileWriter(const ListFileWriter&) = delete;
    ListFileWriter& operator=(const ListFileWriter&) = delete;

    // Queues the bytes of the whole file (SerializeListRows) for file.
    void Post(std::filesystem::path file, std::string bytes);
    // Returns once nothing is pending or being written.
    void Flush();

private:
    void Run();

    FailureHandler m_onFailure;
    std::mutex m_mutex;  // guards the members below; taken by the poster and the writer thread
    std::condition_variable m_changed;
    std::filesystem::path m_file;
    std::string m_bytes;
    bool m_pending = false;
    bool m_writing = false;
    bool m_stop = false;
    bool m_failing = false;  // the last write failed and was reported (writer thread only)
    std::thread m_thread;    // started by the first post
};
