#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/videoio.h"

// What travels with a frame to the screen: its number, when it was read, and how to show it.
struct FrameStamp {
    std::uint64_t seq = 0;
    std::chrono::steady_clock::time_point readAt{};
    bool smooth = true;  // smooth scaling (live view, playback); plain while recording
    // The area paints it with the scaling it used last, whatever smooth says (a recording with
    // "(*)Antialiasing" off).
    bool keepScaling = false;
    bool grid = false;        // the thirds grid over the picture (head position entered by hand)
    bool playSymbol = false;  // the grey play symbol over the picture (a held playback)
    // The sender writes into the frame's buffer no more while anyone else holds it (a recording,
    // whose buffers go on to the file and are read into again only once nobody else holds them):
    // the slot keeps the frame itself, uncopied.
    bool readOnly = false;
};

// Whether a frame's buffer is held by another header too (the screen still shows it): such a
// buffer is not written into. Any thread.
bool HeldElsewhere(const cv::Mat& frame);

// A one-frame slot between a video thread and the screen. A frame is copied in (or, read-only,
// kept as it is) when the screen has taken the one before; frames that come while it is still
// waiting are dropped and counted. The screen may fall behind; the capture never waits for it nor
// copies frames nobody will see.
class LatestFrameSlot {
public:
    // Copies the frame in (keeps it, read-only, uncopied) and returns true (tell the reader), or
    // drops it and returns false while the reader has not taken the previous one. A held frame
    // (stamp.playSymbol) is never dropped: it takes the waiting one's place, and false says the
    // reader is told already. display, when given, is the frame made ready for the screen (scaled
    // and converted by the video thread); it is moved in with the frame.
    bool Put(const cv::Mat& frame, const FrameStamp& stamp, cv::Mat&& display = cv::Mat());
    // True while a frame waits to be taken: a frame that is not held would be dropped now, so
    // there is no need to prepare it.
    bool Pending() const;
    // Swaps the waiting frame (and its picture for the screen) in; false when there is none
    // since the last Take.
    bool Take(cv::Mat& frame, FrameStamp& stamp);
    bool Take(cv::Mat& frame, FrameStamp& stamp, cv::Mat& display);
    // Forgets a frame not taken yet (the area is about to be cleared).
    void Discard();

    std::uint64_t Dropped() const { return m_dropped.load(); }
    std::uint64_t Taken() const { return m_taken.load(); }

private:
    mutable std::mutex m_mutex;  // guards the frames, the stamp and the pending flag (both threads)
    cv::Mat m_frame;
    cv::Mat m_display;
    FrameStamp m_stamp;
    bool m_pending = false;
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_taken{0};
};

// A video file written on its own thread behind a bounded queue, so encoding never holds up the
// capture for longer than the queue is full. No frame handed over is ever dropped: when the
// queue is full, Push waits. Once a second of writing the thread checks that the file can go on
// (see Failed); an error of the encoder ends the thread, never the program.
class FrameWriterQueue {
public:
    FrameWriterQueue() = default;
    ~FrameWriterQueue();
    FrameWriterQueue(const FrameWriterQueue&) = delete;
    FrameWriterQueue& operator=(const FrameWriterQueue&) = delete;

    // Creates the file (WMV2, colour) and starts the writer thread. On failure returns false
    // with the reason (missing or read-only folder, full disk, encoder) and leaves no file.
    // reserveBytes must stay free on the disk: below it the file is not begun, or is ended.
    bool Open(const std::string& path, double fps, cv::Size size, std::string& reason,
              std::uint64_t reserveBytes = 0);
    bool IsOpen() const { return m_thread.joinable(); }
    // A file was created by Open (closed or not).
    bool WasOpened() const { return m_opened; }

    // Hands a frame over for writing; waits while the queue is full. Once the encoder has
    // failed the frame is dropped: nothing writes it any more.
    void Push(cv::Mat&& frame);
    // A buffer to read the next frame into: one already written that nobody else holds (the
    // screen may still show a frame it was given read-only) when there is one, else empty.
    cv::Mat TakeBuffer();
    // Writes everything queued, closes (finalises) the file and ends the thread.
    void Close();

    int Written() const { return m_written.load(); }
    int MostQueued() const { return m_mostQueued.load(); }
    std::size_t Capacity() const { return m_capacity; }

    // The file cannot go on: its disk is (nearly) full, it is gone, or the encoder failed. The
    // recording should end; what was written is closed properly. Failure says why.
    bool Failed() const { return m_failed.load(); }
    std::string Failure() const;
    // The failure is the disk come down to the reserve: the file itself is whole.
    bool LowOnSpace() const { return m_lowOnSpace.load(); }

private:
    void Run();
    void WriteQueued();
    void Fail(const std::string& reason);
    // The room check of the writer thread, about once a second.
    void CheckRoom(std::chrono::steady_clock::time_point now);

    std::unique_ptr<VideoFileWriter>
        m_writer;  // used by the writer thread only between Open and Close
    std::thread m_thread;
    // Set by Open before the writer thread starts, read only while it runs.
    std::string m_path;
    std::chrono::steady_clock::time_point m_openedAt{};
    std::uint64_t m_reserve = 0;
    bool m_opened = false;       // the capture thread's own
    mutable std::mutex m_mutex;  // guards the queue, the free buffers and the flags below
    std::condition_variable m_framesQueued;  // the writer waits on it for frames
    std::condition_variable m_spaceFreed;    // the capture waits on it when the queue is full
    bool m_writerWaiting = false;
    bool m_pusherWaiting = false;
    std::deque<cv::Mat> m_queue;
    std::vector<cv::Mat> m_free;
    std::size_t m_capacity = 8;
    bool m_closing = false;
    bool m_writerGone = false;          // the thread ended on an error: frames are no longer taken
    std::string m_failure;              // why the file cannot go on; empty while it can
    std::atomic<bool> m_failed{false};  // set with m_failure (writer thread), read by the capture
    std::atomic<bool> m_lowOnSpace{false};  // set before m_failed by the writer thread
    std::atomic<int> m_written{0};          // written by the writer thread
    std::atomic<int> m_mostQueued{0};       // written by the pushing thread
};

// Whether the disk of the file at path still has room for it to go on: empty, or the reason to
// stop ("No space left on device", or why the disk cannot be asked). reserveBytes must stay free.
std::string RoomLeftProblem(const std::string& path, std::uint64_t reserveBytes);

// The reason a file is not begun, or is ended, when its disk has come down to the reserve.
std::string BelowReserveText(std::uint64_t freeBytes, std::uint64_t reserveBytes);

// Whether a recording's file can be begun at path: empty, or the reason (missing or read-only
// folder, full disk, the disk below reserveBytes). The checks of FrameWriterQueue::Open.
std::string FileCreationProblem(const std::string& path, std::uint64_t reserveBytes);

// Checks that a file can be created at path and that the disk takes data, by creating it and
// writing a little. Returns an empty text, or the reason. An existing file is never touched
// (that is a reason too); the probe file is removed.
std::string ProbeFileCreation(const std::string& path);
