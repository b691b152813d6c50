// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/listfilewriter.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "library/listfile.h"

// The writer thread is not started here; the first Post starts it.
ListFileWriter::ListFileWriter(FailureHandler onFailure) : m_onFailure(std::move(onFailure)) {}

ListFileWriter::~ListFileWriter() {
    {
        std::lock_guard lock(m_mutex);
        // Run leaves its loop only when nothing is pending, so bytes posted before destruction are
        // still written before the join returns.
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ListFileWriter::Post(std::filesystem::path file, std::string bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_file = std::move(file);
        m_bytes = std::move(bytes);
        m_pending = true;
        // Starting the thread under the lock keeps two concurrent first posts from starting two
        // threads.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

void ListFileWriter::Flush() {
    std::unique_lock lock(m_mutex);
    // Both flags are needed: m_pending alone turns false as soon as the writer takes the bytes,
    // before they reach the disk.
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void ListFileWriter::Run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_pending || m_stop; });
        if (!m_pending)
            break;
        // The bytes are taken under the lock and written without it, so a Post during the write
        // only replaces the next pending bytes.
        const std::filesystem::path file = std::move(m_file);
        const std::string bytes = std::move(m_bytes);
        m_pending = false;
        m_writing = true;
        lock.unlock();
        std::string error;
        try {
            error = WriteListBytes(file, bytes);
            // std::exchange returns the old flag, so the handler runs only on the first failure
            // after a success.
            if (error.empty())
                m_failing = false;
            else if (!std::exchange(m_failing, true) && m_onFailure)
                m_onFailure(file, error);
        } catch (const std::exception& e) {
            // Out of memory while writing: the file is as before; the next change tries again.
            std::fprintf(stderr, "list file write: %s\n", e.what());
        }
        lock.lock();
        m_writing = false;
        // Wakes Flush, which may be waiting for m_writing to clear.
        m_changed.notify_all();
    }
}
