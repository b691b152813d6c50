// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/pupiltracker.h"
#include "video/latestframeslot.h"

// The pupils of one frame of the live view or a recording, as the screen gets them.
struct LivePupils {
    std::uint64_t seq = 0;  // the frame's number in its run
    // When the frame was read, in seconds on the steady clock (a trace runs on across the live
    // view and the recording that follows it).
    double seconds = 0;
    int width = 0;  // the frame's size: the marks are in its pixels
    int height = 0;
    PupilFrameResult pupils;
};
Q_DECLARE_METATYPE(LivePupils)

// The pupil marks of the live view and the recordings: the video thread offers every frame it
// shows, a worker of its own below the video threads' priority finds the pupils in the latest one
// and the result crosses to the owner's thread by a queued signal. The frames are the screen's:
// what a recording writes is never touched. A frame offered while the worker is still busy with
// the one before and another waits is skipped (counted); the offering thread never waits for the
// tracker. Lives on the UI thread; the worker is joined when it goes.
class LiveMarker : public QObject {
    Q_OBJECT

public:
    using TrackFn = std::function<PupilFrameResult(const cv::Mat&, const PupilFrameResult*)>;

    explicit LiveMarker(QObject* parent = nullptr);
    ~LiveMarker() override;

    // What finds the pupils (set before Start): the tracker without the iris by default; tests
    // put a slow one in.
    void SetTracker(TrackFn track) { m_track = std::move(track); }

    // Starts the worker (nothing when it runs).
    void Start();
    // Clears the run flag and joins the worker; a result still queued is not announced.
    void Stop();
    bool Running() const { return m_running.load(); }

    // Any thread, for every frame the screen is given: kept for the worker when it is free (a
    // copy, or a read-only frame itself), else skipped. An empty frame is passed over.
    void Offer(const cv::Mat& frame, const FrameStamp& stamp);

    // Frames offered while running, tracked, and skipped for the screen (any thread).
    std::uint64_t Offered() const { return m_offered.load(); }
    std::uint64_t Tracked() const { return m_tracked.load(); }
    std::uint64_t Skipped() const { return m_slot.Dropped(); }
    // The microseconds the tracking of the frames has taken in all, from its start to its end
    // and of the worker's processor time (any thread).
    std::uint64_t TrackingMicroseconds() const { return m_trackingUs.load(); }
    std::uint64_t TrackingCpuMicroseconds() const { return m_trackingCpuUs.load(); }

signals:
    // The pupils of a frame (owner's thread, queued from the worker).
    void PupilsFound(const LivePupils& pupils);

private:
    void Work(quint64 generation);
    // Tells the results the worker has left in m_found (owner's thread, queued by the worker).
    Q_INVOKABLE void Announce();

    TrackFn m_track;                     // set before the worker starts
    LatestFrameSlot m_slot;              // the video thread puts, the worker takes; locks itself
    std::atomic<bool> m_running{false};  // set by Start, cleared by Stop (UI thread)
    std::mutex m_wakeMutex;              // guards m_woken (the video thread and the worker)
    std::condition_variable m_wake;
    bool m_woken = false;
    std::thread m_worker;      // started and joined by the UI thread
    quint64 m_generation = 0;  // the worker's run, so a stopped run's results are not told (UI)
    // The results on their way to the owner's thread with their run. They cross under a mutex of
    // ours, not inside Qt's queued call, so the hand-over is one the thread sanitizer sees.
    std::mutex m_foundMutex;  // guards m_found (the worker and the owner's thread)
    std::vector<std::pair<LivePupils, quint64>> m_found;
    std::atomic<std::uint64_t> m_offered{0};
    std::atomic<std::uint64_t> m_tracked{0};        // written by the worker
    std::atomic<std::uint64_t> m_trackingUs{0};     // written by the worker
    std::atomic<std::uint64_t> m_trackingCpuUs{0};  // the same
};
