#include "video/playbackcontroller.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <opencv2/core.hpp>

#include <filesystem>
#include <utility>

#include "platform/clock.h"
#include "settings/settings.h"
#include "video/posterframe.h"
#include "video/recordingreader.h"
#include "video/videosurface.h"

PlaybackController::PlaybackController(VideoSurface* surface, QObject* parent)
    : QObject(parent), m_surface(surface) {}

// The window has ended the playback with StopAndJoin; no event is handled here any more.
PlaybackController::~PlaybackController() {
    m_playing = false;
    m_playThread.Join();
}

std::string PlaybackController::SelectedPath() const {
    std::lock_guard lock(m_pathMutex);
    return m_selectedPath;
}

void PlaybackController::SetSelectedPath(std::string path) {
    std::lock_guard lock(m_pathMutex);
    m_selectedPath = std::move(path);
}

void PlaybackController::ShowPosterFrame(const std::string& path) {
    cv::Mat frame;
    m_frameCount = ReadPosterFrame(path, frame);
    m_surface->ShowStill(frame, true);
}

void PlaybackController::ResetMarks(int seekBarLength) {
    m_markStart = 0;
    m_framePos = 0;
    m_markEnd = seekBarLength;
}

void PlaybackController::StopAndJoin() {
    m_playing = false;
    while (m_playThread.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_playThread.Join();
}

PlaybackController::Toggle PlaybackController::TogglePlayback(int barLength) {
    SetBarLength(barLength);
    if (m_playThread.Running()) {
        if (!m_hold) {
            // Pausing at the very end holds on the first frame.
            const int pos = m_framePos;
            m_holdFrame = pos <= m_frameCount - 2 ? pos : 0;
            m_hold = true;
            return Toggle::Paused;
        }
        m_hold = false;
        return Toggle::Resumed;
    }
    const std::string path = SelectedPath();
    std::error_code ec;
    if (path.size() < 3 || !std::filesystem::is_regular_file(path, ec))
        return Toggle::NoFile;
    // An end mark outside the bar, or not past the start mark, plays to the end.
    if (m_markEnd > barLength || m_markEnd <= m_markStart)
        m_markEnd = barLength;
    m_framePos = 0;
    m_hold = false;
    // Set before the thread runs: a stop that comes first must end it.
    m_playing = true;
    m_playThread.Start([this, path] { PlaybackThread(path); });
    return Toggle::Started;
}

void PlaybackController::PlaybackThread(std::string path) {
    QMetaObject::invokeMethod(this, "OnThreadStarted", Qt::QueuedConnection);
    RecordingReader reader;
    if (reader.Open(path)) {
        m_frameCount = reader.FrameCount();
        const int count = reader.FrameCount();
        // The frame of a mark: pixel p of the bar is frame p * N / L.
        const auto frameOf = [this, count](int pixel) {
            const int length = std::max(1, m_barLength.load());
            return static_cast<int>(static_cast<long long>(pixel) * count / length);
        };
        std::uint32_t t0 = TickMs();
        int p0 = 0;
        bool resync = false;
        bool passedEnd = false;
        cv::Mat frame;
        while (m_playing) {
            const bool got = m_hold ? true : reader.ReadNext(frame);
            if (!got || passedEnd) {
                // The end (of the file, or the end mark): back to the start mark, held there.
                const int target = passedEnd ? frameOf(m_markStart) : 0;
                m_framePos = target;
                m_holdFrame = target;
                passedEnd = false;
                m_hold = true;
            }
            if (m_hold) {
                const int k = std::clamp(m_holdFrame.load(), 0, count - 1);
                if (reader.ReadFrame(k, frame)) {
                    m_framePos = k;
                    FrameStamp stamp;
                    stamp.readAt = std::chrono::steady_clock::now();
                    stamp.seq = static_cast<std::uint64_t>(k) + 1;
                    stamp.playSymbol = true;
                    m_surface->Present(frame, stamp);
                }
                p0 = k + 1;
                resync = true;
                // The UI moves the held frame as the seek bar is dragged; it is followed every
                // 50 ms, and a stop is noticed within 10.
                for (int waited = 0; waited < 50 && m_playing && m_hold; waited += 10)
                    SleepMs(10);
                continue;
            }
            if (resync) {
                t0 = TickMs();
                resync = false;
            }
            const int pos = reader.Position() - 1;  // the frame just read
            m_framePos = pos;
            // Paced at the rate of the settings, not the file's: frame p is due at
            // t0 + (p - p0) * 1000 / fps. A late frame is shown at once; none is skipped.
            const int fps = CaptureFps();
            const auto due = static_cast<long long>(pos - p0) * 1000 / fps;
            const long long delay = due + t0 - static_cast<long long>(TickMs());
            if (delay >= 1 && delay <= 299)
                SleepMs(static_cast<int>(delay));
            if (!m_playing)
                break;
            if (pos < frameOf(m_markEnd) - 1) {
                FrameStamp stamp;
                stamp.readAt = std::chrono::steady_clock::now();
                stamp.seq = static_cast<std::uint64_t>(pos) + 1;
                m_surface->Present(frame, stamp);
            } else {
                passedEnd = true;
            }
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
    emit ThreadEnded();
}
