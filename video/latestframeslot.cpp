// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/latestframeslot.h"

#include <utility>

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
    m_spareDisplay = std::move(m_display);
    m_display.release();
    stamp = m_stamp;
    m_pending = false;
    m_taken.fetch_add(1);
    return true;
}

cv::Mat LatestFrameSlot::TakeSpareDisplay() {
    std::lock_guard lock(m_mutex);
    cv::Mat spare = std::move(m_spareDisplay);
    m_spareDisplay.release();
    // Still held by another header (a picture grabbed off the screen): not written into.
    return HeldElsewhere(spare) ? cv::Mat() : spare;
}

void LatestFrameSlot::Discard() {
    std::lock_guard lock(m_mutex);
    m_pending = false;
}
