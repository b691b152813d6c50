#include "video/playbackcontroller.h"

#include <QCoreApplication>

#include <opencv2/core.hpp>

#include <utility>

#include "video/posterframe.h"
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
