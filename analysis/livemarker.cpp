// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/livemarker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
// The default TrackFn: the worker's result for the frame before is handed on unchanged as previous
// (null for a run's first frame).
PupilFrameResult TrackPupilOnly(const cv::Mat& frame, const PupilFrameResult* previous) {
    // The marks need the pupil only: the iris's measurement is the analysis's scale.
    PupilTrackerOptions options;
    options.measureIris = false;
    return FindPupils(frame, previous, options);
}

// Processor time of the calling thread alone, so the difference taken in Work counts the worker's
// own time, not the video threads'. For example, 2 s and 500000 ns give 2000500 microseconds.
std::uint64_t ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

// Seconds since the steady clock's epoch: only differences between such values mean anything,
// which is how the trace uses them.
double SteadySeconds(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}
}  // namespace

LiveMarker::LiveMarker(QObject* parent) : QObject(parent), m_track(TrackPupilOnly) {
    // The registration lets LivePupils travel through the queued PupilsFound signal.
    qRegisterMetaType<LivePupils>("LivePupils");
}

LiveMarker::~LiveMarker() {
    Stop();
}

void LiveMarker::Start() {
    if (m_running)
        return;
    // Assigning over a still-joinable std::thread would terminate the program, so any earlier
    // worker is joined first.
    if (m_worker.joinable())
        m_worker.join();
    // The new generation is captured by value into the worker, so Announce can tell this run's
    // results from an older run's. The slot is emptied so a frame left from before is not tracked.
    ++m_generation;
    m_slot.Discard();
    m_running = true;
    m_worker = std::thread([this, generation = m_generation] { Work(generation); });
}

void LiveMarker::Stop() {
    {
        std::lock_guard lock(m_wakeMutex);
        // Cleared under the wake mutex so the worker cannot test the flag, miss the notify and
        // sleep for ever.
        m_running = false;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // Emptied only after the join, so the worker is no longer taking from the slot.
    m_slot.Discard();
}

void LiveMarker::Offer(const cv::Mat& frame, const FrameStamp& stamp) {
    if (!m_running || frame.empty())
        return;
    m_offered.fetch_add(1);
    if (!m_slot.Put(frame, stamp))
        return;
    {
        std::lock_guard lock(m_wakeMutex);
        // Set under the mutex so the worker's wait predicate sees it. Only a frame the slot
        // accepted wakes the worker.
        m_woken = true;
    }
    m_wake.notify_one();
}

// Runs on its own thread for one run only, so previous never carries a result across a Stop and
// Start. A wake whose frame is already gone, or a spurious one, finds Take false and goes back to
// waiting. The run flag is tested under m_wakeMutex, and Stop clears it under that mutex, so a
// Stop cannot slip between the test and the wait.
void LiveMarker::Work(quint64 generation) {
    // Below the video threads: a mark can wait, a frame cannot.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    PupilFrameResult previous;
    bool havePrevious = false;
    cv::Mat frame;
    FrameStamp stamp;
    while (true) {
        {
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait(lock, [this] { return m_woken || !m_running; });
            m_woken = false;
            if (!m_running)
                break;
        }
        if (!m_slot.Take(frame, stamp))
            continue;
        const auto began = std::chrono::steady_clock::now();
        const std::uint64_t cpuBegan = ThreadCpuMicroseconds();
        LivePupils found;
        found.seq = stamp.seq;
        found.seconds = SteadySeconds(stamp.readAt);
        found.width = frame.cols;
        found.height = frame.rows;
        found.pupils = m_track(frame, havePrevious ? &previous : nullptr);
        m_trackingUs.fetch_add(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
        m_trackingCpuUs.fetch_add(ThreadCpuMicroseconds() - cpuBegan);
        m_tracked.fetch_add(1);
        previous = found.pupils;
        havePrevious = true;
        // A recording's frame is its writer's buffer: it goes back as soon as it is measured.
        if (stamp.readOnly)
            frame.release();
        {
            std::lock_guard lock(m_foundMutex);
            m_found.emplace_back(std::move(found), generation);
        }
        // Queued, so Announce runs on the owner's thread. Several results may wait in m_found by
        // then, and one Announce drains them all.
        QMetaObject::invokeMethod(this, "Announce", Qt::QueuedConnection);
    }
    frame.release();
}

void LiveMarker::Announce() {
    std::vector<std::pair<LivePupils, quint64>> found;
    {
        std::lock_guard lock(m_foundMutex);
        // The swap keeps the lock short: the signals go out after it is released.
        found.swap(m_found);
    }
    // A result of a run stopped since is not told.
    for (const auto& [pupils, generation] : found)
        if (generation == m_generation && m_running)
            emit PupilsFound(pupils);
}
