// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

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
    // The screen's picture from before the last Take, which nobody shows any more: the video
    // thread makes the next one in it rather than in a new buffer (a 1280x720 picture in new
    // memory costs hundreds of page faults). Empty when there is none.
    cv::Mat TakeSpareDisplay();

    std::uint64_t Dropped() const { return m_dropped.load(); }
    std::uint64_t Taken() const { return m_taken.load(); }

private:
    mutable std::mutex m_mutex;  // guards the frames, the stamp and the pending flag (both threads)
    cv::Mat m_frame;
    cv::Mat m_display;
    cv::Mat m_spareDisplay;
    FrameStamp m_stamp;
    bool m_pending = false;
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_taken{0};
};
