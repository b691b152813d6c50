#include "video/framequeue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/diskspace.h"
#include "platform/errortext.h"

bool HeldElsewhere(const cv::Mat& frame) {
    // OpenCV counts a buffer's headers with atomic operations; reading the count the same way
    // orders this thread's next writes after the other holders' last reads.
    return frame.u && __atomic_load_n(&frame.u->refcount, __ATOMIC_ACQUIRE) > 1;
}

bool LatestFrameSlot::Put(const cv::Mat& frame, const FrameStamp& stamp, cv::Mat&& display) {
    std::lock_guard lock(m_mutex);
    // While the screen has not taken the frame before, this one would only replace it unseen:
    // it is dropped without being copied. A held frame is the exception: it is what the area
    // must go on showing, so it replaces the waiting one (whose reader is already told).
    const bool pending = m_pending;
    if (pending) {
        m_dropped.fetch_add(1);
        if (!stamp.playSymbol)
            return false;
    }
    if (stamp.readOnly) {
        m_frame = frame;
    } else {
        // A read-only frame kept before is its sender's buffer: it is let go, not written over.
        if (HeldElsewhere(m_frame))
            m_frame.release();
        frame.copyTo(m_frame);
    }
    m_display = std::move(display);
    m_stamp = stamp;
    m_pending = true;
    return !pending;
}

bool LatestFrameSlot::Pending() const {
    std::lock_guard lock(m_mutex);
    return m_pending;
}

bool LatestFrameSlot::Take(cv::Mat& frame, FrameStamp& stamp) {
    cv::Mat display;
    return Take(frame, stamp, display);
}

bool LatestFrameSlot::Take(cv::Mat& frame, FrameStamp& stamp, cv::Mat& display) {
    std::lock_guard lock(m_mutex);
    if (!m_pending)
        return false;
    cv::swap(frame, m_frame);
    cv::swap(display, m_display);
    m_display.release();
    stamp = m_stamp;
    m_pending = false;
    m_taken.fetch_add(1);
    return true;
}

void LatestFrameSlot::Discard() {
    std::lock_guard lock(m_mutex);
    m_pending = false;
}

namespace {
// The rule for a file that can no longer be written. OpenCV's writer reports no write error, and
// the encoder's output reaches the file in blocks of 256 KiB, so a file that has not grown for
// seconds says nothing at a low bit rate. The free space of its disk does: the writer thread
// looks once a second, and ends the recording while there is still room for what is on its way
// (the frames queued, the encoder's block) and for the closing index, which is what keeps the
// file playable to its end. The room kept is 1 MiB plus two seconds at the file's rate so far,
// so a disk filling at any pace is noticed before it is full; a disk that cannot be asked (the
// drive was removed) or a file that is gone ends the recording too. A reserve asked for by the
// owner ends it earlier, with the disk not full at all.
constexpr std::uint64_t kMinRoomBytes = 1024 * 1024;
constexpr std::uint64_t kRoomSeconds = 2;
constexpr auto kRoomCheckInterval = std::chrono::seconds(1);

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder.push_back('.');  // not assigned: GCC 12 at -O3 warns of an overlap (-Wrestrict)
    return folder;
}
}  // namespace

std::string RoomLeftProblem(const std::string& path, std::uint64_t reserveBytes) {
    const FreeSpace space = FreeBytes(FolderOf(path));
    if (!space.Known())
        return space.error;
    return space.bytes < reserveBytes ? ErrnoText(ENOSPC) : std::string();
}

std::string BelowReserveText(std::uint64_t freeBytes, std::uint64_t reserveBytes) {
    return "only " + SizeText(freeBytes) + " left free on the disk, and " + SizeText(reserveBytes) +
           " are kept free";
}

std::string ProbeFileCreation(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return ErrnoText(errno);
    // A full disk still lets a file be created; a first write of the size of the file's header
    // and a few frames shows whether it takes data.
    std::vector<char> zeros(256 * 1024, 0);
    std::string reason;
    std::size_t done = 0;
    while (done < zeros.size()) {
        const ssize_t n = ::write(fd, zeros.data() + done, zeros.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = ErrnoText(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && reason.empty())
        reason = ErrnoText(errno);
    ::unlink(path.c_str());
    return reason;
}

FrameWriterQueue::~FrameWriterQueue() {
    Close();
}

std::string FileCreationProblem(const std::string& path, std::uint64_t reserveBytes) {
    std::string reason = ProbeFileCreation(path);
    if (reason.empty())
        reason = RoomLeftProblem(path, kMinRoomBytes);
    if (reason.empty() && reserveBytes > 0) {
        if (const FreeSpace space = FreeBytes(FolderOf(path));
            space.Known() && space.bytes < reserveBytes)
            reason = BelowReserveText(space.bytes, reserveBytes);
    }
    return reason;
}

bool FrameWriterQueue::Open(const std::string& path, double fps, cv::Size size, std::string& reason,
                            std::uint64_t reserveBytes) {
    reason = FileCreationProblem(path, reserveBytes);
    if (!reason.empty())
        return false;
    m_writer = NewVideoWriter();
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
    const FreeSpace space = FreeBytes(FolderOf(m_path));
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
