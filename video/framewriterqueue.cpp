// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/framewriterqueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/diskspace.h"
#include "platform/errortext.h"
#include "video/latestframeslot.h"
#include "video/recordingspace.h"

namespace {
// The rule for a file that can no longer be written. OpenCV's writer reports no write error, and
// the encoder's output reaches the file in blocks of 256 KiB, so a file that has not grown for
// seconds says nothing at a low bit rate. The free space of its disk does: the writer thread
// looks once a second, and ends the recording while there is still room for what is on its way
// (the frames queued, the encoder's block) and for the closing index, which is what keeps the
// file playable to its end. The room kept is kMinRoomBytes plus two seconds at the file's rate so
// far, so a disk filling at any pace is noticed before it is full; a disk that cannot be asked
// (the drive was removed) or a file that is gone ends the recording too. A reserve asked for by
// the owner ends it earlier, with the disk not full at all.
constexpr std::uint64_t kRoomSeconds = 2;
constexpr auto kRoomCheckInterval = std::chrono::seconds(1);
}  // namespace

FrameWriterQueue::~FrameWriterQueue() {
    Close();
}

bool FrameWriterQueue::Open(const std::string& path, double fps, cv::Size size, std::string& reason,
                            std::uint64_t reserveBytes, const NewFileWriterFn& newWriter) {
    reason = FileCreationProblem(path, reserveBytes);
    if (!reason.empty())
        return false;
    m_writer = newWriter ? newWriter() : NewVideoWriter();
    if (!m_writer->Open(path, "WMV2", fps, size)) {
        m_writer.reset();
        reason = "the video encoder could not be started";
        ::unlink(path.c_str());
        return false;
    }
    // A few tenths of a second of frames, within about 24 MB: enough to ride out an encoder
    // hiccup, few enough buffers to cost little to set up and to drain at once on stop.
    const std::size_t frameBytes =
        std::max<std::size_t>(1, static_cast<std::size_t>(size.area()) * 3);
    m_capacity = std::clamp<std::size_t>(24u * 1024 * 1024 / frameBytes, 4, 16);
    m_closing = false;
    m_writerGone = false;
    m_failure.clear();
    m_failed = false;
    m_lowOnSpace = false;
    m_written = 0;
    m_path = path;
    m_reserve = reserveBytes;
    m_openedAt = std::chrono::steady_clock::now();
    m_opened = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void FrameWriterQueue::Push(cv::Mat&& frame) {
    std::unique_lock lock(m_mutex);
    if (m_queue.size() >= m_capacity) {
        // A full queue is let run down to half before the capture goes on, so the two threads
        // wake each other once per several frames rather than for every one.
        m_pusherWaiting = true;
        ++m_waits;
        m_spaceFreed.wait(lock,
                          [this] { return m_queue.size() <= m_capacity / 2 || m_writerGone; });
        m_pusherWaiting = false;
    }
    if (m_writerGone)
        return;
    m_queue.push_back(std::move(frame));
    const int queued = static_cast<int>(m_queue.size());
    if (queued > m_mostQueued.load())
        m_mostQueued = queued;
    const bool wake = m_writerWaiting;
    lock.unlock();
    if (wake)
        m_framesQueued.notify_one();
}

cv::Mat FrameWriterQueue::TakeBuffer() {
    std::lock_guard lock(m_mutex);
    // The latest written first; one the screen still holds waits until it is let go.
    for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
        if (HeldElsewhere(*it))
            continue;
        cv::Mat buffer = std::move(*it);
        m_free.erase(std::next(it).base());
        return buffer;
    }
    return {};
}

std::string FrameWriterQueue::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void FrameWriterQueue::Fail(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (m_failure.empty())
        m_failure = reason;
    m_failed = true;
}

void FrameWriterQueue::Run() {
    try {
        WriteQueued();
    } catch (...) {
        // The encoder failed: the frames still queued cannot be written, and a capture waiting
        // for room goes on.
        Fail("the video encoder failed: " + CurrentExceptionText());
        std::lock_guard lock(m_mutex);
        m_writerGone = true;
        m_queue.clear();
    }
    m_spaceFreed.notify_all();
}

void FrameWriterQueue::WriteQueued() {
    auto nextCheck = m_openedAt + kRoomCheckInterval;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty() && !m_closing) {
            m_writerWaiting = true;
            m_framesQueued.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            m_writerWaiting = false;
        }
        if (m_queue.empty())
            break;
        cv::Mat frame = std::move(m_queue.front());
        m_queue.pop_front();
        const bool wake = m_pusherWaiting && m_queue.size() <= m_capacity / 2;
        lock.unlock();
        if (wake)
            m_spaceFreed.notify_one();
        m_writer->Write(frame);
        m_written.fetch_add(1);
        if (const auto now = std::chrono::steady_clock::now(); now >= nextCheck && !m_failed) {
            nextCheck = now + kRoomCheckInterval;
            CheckRoom(now);
        }
        lock.lock();
        // Every buffer comes back for the next capture: no allocation once the queue has run.
        m_free.push_back(std::move(frame));
    }
}

void FrameWriterQueue::CheckRoom(std::chrono::steady_clock::time_point now) {
    struct stat file {};
    if (::stat(m_path.c_str(), &file) != 0) {
        Fail(ErrnoText(errno));
        return;
    }
    const FreeSpace space = FreeBytes(FolderOfFile(m_path));
    if (!space.Known()) {
        Fail(space.error);
        return;
    }
    const auto seconds = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(now - m_openedAt).count());
    const auto rate =
        static_cast<std::uint64_t>(file.st_size) / static_cast<std::uint64_t>(seconds);
    if (space.bytes < kMinRoomBytes + kRoomSeconds * rate) {
        Fail(ErrnoText(ENOSPC));
    } else if (space.bytes < m_reserve) {
        m_lowOnSpace = true;
        Fail(BelowReserveText(space.bytes, m_reserve));
    }
}

void FrameWriterQueue::Close() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_framesQueued.notify_all();
    m_thread.join();
    try {
        m_writer->Release();
    } catch (...) {
        Fail("the video file could not be finished: " + CurrentExceptionText());
    }
    m_writer.reset();
    std::lock_guard lock(m_mutex);
    m_free.clear();
}
