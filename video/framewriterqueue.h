// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/videoio.h"

// A video file written on its own thread behind a bounded queue, so encoding never holds up the
// capture for longer than the queue is full. No frame handed over is ever dropped: when the
// queue is full, Push waits. Once a second of writing the thread checks that the file can go on
// (see Failed); an error of the encoder ends the thread, never the program.
using NewFileWriterFn = std::function<std::unique_ptr<VideoFileWriter>()>;

class FrameWriterQueue {
public:
    FrameWriterQueue() = default;
    ~FrameWriterQueue();
    FrameWriterQueue(const FrameWriterQueue&) = delete;
    FrameWriterQueue& operator=(const FrameWriterQueue&) = delete;

    // Creates the file (WMV2, colour) and starts the writer thread. On failure returns false
    // with the reason (missing or read-only folder, full disk, encoder) and leaves no file.
    // reserveBytes must stay free on the disk: below it the file is not begun, or is ended.
    // newWriter makes the file's writer (empty: the video module's).
    bool Open(const std::string& path, double fps, cv::Size size, std::string& reason,
              std::uint64_t reserveBytes = 0, const NewFileWriterFn& newWriter = {});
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
    // Pushes so far that had to wait for room: the writer was behind.
    int Waits() const { return m_waits; }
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
    int m_waits = 0;                        // the pushing thread's own
};
