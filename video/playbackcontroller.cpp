// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/playbackcontroller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <opencv2/core.hpp>

#include <filesystem>
#include <utility>

#include "platform/clock.h"
#include "platform/waitforworker.h"
#include "settings/settings.h"
#include "video/framerate.h"
#include "video/posterframe.h"
#include "video/recordingreader.h"
#include "video/videoio.h"
#include "video/videosurface.h"

FrameRange MarksToFrames(int markStart, int markEnd, int barLength, int frameCount) {
    const long long length = std::max(1, barLength);
    const long long count = frameCount;
    FrameRange range;
    range.first = static_cast<int>(markStart * count / length);
    range.count = static_cast<int>((std::min(markEnd, barLength) - markStart) * count / length);
    return range;
}

PlaybackController::PlaybackController(VideoSurface* surface, QObject* parent)
    : QObject(parent), m_surface(surface) {
    m_positionTimer.setSingleShot(true);
    connect(&m_positionTimer, &QTimer::timeout, this, &PlaybackController::TellPosition);
}

// The window has ended the playback with StopAndJoin; no event is handled here any more.
PlaybackController::~PlaybackController() {
    m_playing = false;
    Wake();
    m_playThread.Join();
}

double PlaybackController::Fps() const {
    return StoredVideoRate(m_fileFps, CaptureFps());
}

std::string PlaybackController::SelectedPath() const {
    std::lock_guard lock(m_pathMutex);
    return m_selectedPath;
}

void PlaybackController::SetSelectedPath(std::string path) {
    {
        std::lock_guard lock(m_pathMutex);
        if (m_selectedPath == path)
            return;
        m_selectedPath = std::move(path);
    }
    emit SelectedPathChanged();
}

std::string PlaybackController::ShowPosterFrame(const std::string& path) {
    cv::Mat frame;
    double fps = 0;
    PosterProblem problem = PosterProblem::None;
    m_frameCount = ReadPosterFrame(path, frame, &fps, &problem);
    m_fileFps = fps;
    m_surface->ShowStill(frame, true);
    m_posterPath = path;
    m_posterSerial = m_surface->ShownSerial();
    emit BarChanged();
    return PosterProblemText(path, problem);
}

bool PlaybackController::ShowsPosterOf(const std::string& path) const {
    return !path.empty() && path == m_posterPath && m_surface->ShownSerial() == m_posterSerial;
}

void PlaybackController::ResetMarks(int seekBarLength) {
    m_markStart = 0;
    m_framePos = 0;
    m_markEnd = seekBarLength;
    m_dragState = kNoDrag;
    emit BarChanged();
    TellPosition();
}

void PlaybackController::Reset(int seekBarLength) {
    m_frameCount = 1000;
    ResetMarks(seekBarLength);
    RequestStop();
}

void PlaybackController::SetMarks(int start, int end) {
    m_markStart = start;
    m_markEnd = end;
    emit BarChanged();
}

void PlaybackController::ClampEndMark(int barLength) {
    if (m_markEnd > barLength)
        m_markEnd = barLength;
}

FrameRange PlaybackController::TrimRange(int barLength) const {
    return MarksToFrames(m_markStart, m_markEnd, barLength, m_frameCount);
}

void PlaybackController::RequestStop() {
    m_playing = false;
    Wake();
}

void PlaybackController::NotePosition(int k) {
    m_framePos = k;
    if (!m_positionNoted.exchange(true))
        QMetaObject::invokeMethod(this, "OnPositionNoted", Qt::QueuedConnection);
}

void PlaybackController::OnPositionNoted() {
    // Within a refresh of the last signal the position waits for the rest of it; the timer
    // then tells whatever the position is by then.
    const qint64 since = m_sinceTold.isValid() ? m_sinceTold.elapsed() : kPositionSignalMs;
    if (since >= kPositionSignalMs)
        TellPosition();
    else if (!m_positionTimer.isActive())
        m_positionTimer.start(static_cast<int>(kPositionSignalMs - since));
}

void PlaybackController::TellPosition() {
    // Cleared before the read: a move after it queues a note of its own.
    m_positionNoted = false;
    m_positionTimer.stop();
    const int pos = m_framePos;
    if (pos == m_toldPosition)
        return;
    m_toldPosition = pos;
    m_sinceTold.start();
    emit PositionChanged(pos);
}

void PlaybackController::Wake() {
    // Taking the lock orders this change before a waiter's check of it: no wake-up is lost.
    { std::lock_guard lock(m_wakeMutex); }
    m_wake.notify_all();
}

template <class Done>
void PlaybackController::WaitFor(int ms, Done done) {
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), done);
}

void PlaybackController::StopAndJoin() {
    // Only the thread's own queued calls are let through while it ends: a click meanwhile
    // must not start another playback.
    WaitForWorker([this] {
        RequestStop();
        return !m_playThread.Running();
    });
    m_playThread.Join();
}

void PlaybackController::HoldOn(int k) {
    m_holdFrame = k;
    m_hold = true;
    Wake();
}

void PlaybackController::SeekToFrame(int k) {
    const int count = m_frameCount;
    HoldOn(count > 0 ? std::clamp(k, 0, count - 1) : std::max(0, k));
    if (!m_playThread.Running())
        StartThread();
}

void PlaybackController::SetSpeedQuarters(int quarters) {
    m_speedQuarters = quarters == 1 || quarters == 2 ? quarters : 4;
    Wake();
}

int PlaybackController::FrameOfPixel(int p) const {
    const int length = std::max(1, m_barLength.load());
    return static_cast<int>(static_cast<long long>(p) * m_frameCount / length);
}

void PlaybackController::PressOnBar(int p, int barLength) {
    SetBarLength(barLength);
    const int start = m_markStart;
    const int end = m_markEnd;
    if (start - 14 < p && p < start + 14) {
        m_dragState = kStartMark;
        m_grabOffset = start - p;
    } else if (end - 14 < p && p < end + 14) {
        m_dragState = kEndMark;
        m_grabOffset = end - p;
    } else {
        m_dragState = kPosition;
    }
    HoldOn(FrameOfPixel(p));
    // The thread starts held on the pressed frame; a file that cannot be played shows its poster.
    if (!m_playThread.Running())
        StartThread();
}

void PlaybackController::DragOnBar(int p) {
    if (m_dragState == kNoDrag)
        return;
    if (p < 0) {
        // Leaving the bar's zone ends the drag; the marks and the held frame stay.
        m_dragState = kNoDrag;
        return;
    }
    const int count = m_frameCount;
    const int k = FrameOfPixel(p);
    HoldOn(k < count ? k : count - 1);
    if (m_dragState == kStartMark) {
        m_markStart = std::max(0, std::min(p + m_grabOffset, m_markEnd - 20));
        emit BarChanged();
    } else if (m_dragState == kEndMark) {
        m_markEnd = std::max(p + m_grabOffset, m_markStart + 20);
        emit BarChanged();
    }
}

void PlaybackController::ReleaseOnBar(int p) {
    if (m_dragState == kPosition && p >= 0)
        HoldOn(FrameOfPixel(p));
    m_dragState = kNoDrag;
}

PlaybackController::Toggle PlaybackController::TogglePlayback(int barLength) {
    SetBarLength(barLength);
    if (m_playThread.Running()) {
        if (!m_hold) {
            // Pausing at the very end holds on the first frame.
            const int pos = m_framePos;
            HoldOn(pos <= m_frameCount - 2 ? pos : 0);
            return Toggle::Paused;
        }
        m_hold = false;
        Wake();
        return Toggle::Resumed;
    }
    // An end mark outside the bar, or not past the start mark, plays to the end.
    if (m_markEnd > barLength || m_markEnd <= m_markStart) {
        m_markEnd = barLength;
        emit BarChanged();
    }
    m_dragState = kNoDrag;
    m_framePos = 0;
    m_hold = false;
    return StartThread() ? Toggle::Started : Toggle::NoFile;
}

bool PlaybackController::StartThread() {
    const std::string path = SelectedPath();
    std::error_code ec;
    if (path.size() < 3 || !std::filesystem::is_regular_file(path, ec))
        return false;
    // Set before the thread runs: a stop that comes first must end it.
    m_playing = true;
    m_playThread.Start([this, path] { PlaybackThread(path); });
    return true;
}

void PlaybackController::PlaybackThread(std::string path) {
    QMetaObject::invokeMethod(this, "OnThreadStarted", Qt::QueuedConnection);
    RecordingReader reader;
    if (reader.Open(path)) {
        m_frameCount = reader.FrameCount();
        m_fileFps = reader.Fps();
        const double fps = Fps();
        const int count = reader.FrameCount();
        std::uint32_t t0 = TickMs();
        int p0 = 0;
        int speed = m_speedQuarters;
        bool resync = false;
        bool passedEnd = false;
        int shownHeld = -1;  // the held frame on screen, -1 when playing
        cv::Mat frame;
        const auto present = [this, &frame](int k, bool playSymbol) {
            FrameStamp stamp;
            stamp.readAt = std::chrono::steady_clock::now();
            stamp.seq = static_cast<std::uint64_t>(k) + 1;
            stamp.playSymbol = playSymbol;
            m_surface->Present(frame, stamp);
        };
        while (m_playing) {
            const bool got = m_hold ? true : reader.ReadNext(frame);
            if (!got || passedEnd) {
                // The end (of the file, or the end mark): back to the start mark, held there.
                const int target = passedEnd ? FrameOfPixel(m_markStart) : 0;
                NotePosition(target);
                m_holdFrame = target;
                passedEnd = false;
                m_hold = true;
            }
            if (m_hold) {
                // The end of the bar asks for frame N: the last one is shown.
                const int asked = m_holdFrame;
                const int k = std::clamp(asked, 0, count - 1);
                // A held frame is read once; the thread then sleeps until the UI moves it (a
                // drag on the seek bar), resumes or stops the playback. A frame that could not
                // be read is tried again at the next pass. A drag that moves on meanwhile
                // leaves this frame undone: only the latest one asked for is decoded to the end
                // (what was decoded on the way is kept by the reader).
                const auto movedOn = [this, asked] { return !m_playing || m_holdFrame != asked; };
                if (k != shownHeld && reader.ReadFrame(k, frame, movedOn)) {
                    NotePosition(k);
                    present(k, true);
                    shownHeld = k;
                }
                p0 = k + 1;
                resync = true;
                WaitFor(50,
                        [this, asked] { return !m_playing || !m_hold || m_holdFrame != asked; });
                continue;
            }
            shownHeld = -1;
            const int pos = reader.Position() - 1;  // the frame just read
            NotePosition(pos);
            if (resync || speed != m_speedQuarters) {
                // The clock restarts after a hold and at a change of speed.
                t0 = TickMs();
                p0 = pos;
                speed = m_speedQuarters;
                resync = false;
            }
            // Paced at the file's rate (slowed by the speed): frame p is due at
            // t0 + (p - p0) * 1000 / fps. A late frame is shown at once; none is skipped. A
            // pause or a stop cuts the wait short.
            const auto due = static_cast<long long>((pos - p0) * 4000.0 / (fps * speed));
            const long long delay = due + t0 - static_cast<long long>(TickMs());
            if (delay >= 1 && delay <= 299)
                WaitFor(static_cast<int>(delay), [this] { return !m_playing || m_hold; });
            if (!m_playing)
                break;
            if (pos < FrameOfPixel(m_markEnd) - 1)
                present(pos, false);
            else
                passedEnd = true;
        }
    }
    m_playThread.MarkEnded();
    QMetaObject::invokeMethod(this, "OnThreadEnded", Qt::QueuedConnection);
}

void PlaybackController::OnThreadStarted() {
    emit ThreadStarted();
}

void PlaybackController::OnThreadEnded() {
    // A newer playback may have started meanwhile; it ends with its own call.
    if (m_playThread.Running())
        return;
    m_playThread.Join();
    TellPosition();
    emit ThreadEnded();
}
