#include "app/kiravo2dlg.h"

#include <opencv2/core.hpp>

#include "platform/clock.h"
#include "video/pipeline.h"
#include "video/recording.h"
#include "video/videosurface.h"

void CKiravo2Dlg::CreateVideoSurface() {
    m_videoSurface = new VideoSurface(this);
    m_videoSurface->lower();
    m_videoRun = std::make_shared<VideoRunState>();
}

void CKiravo2Dlg::StartLiveView() {
    // Set before the thread runs: a stop that comes while the camera opens must end it.
    m_liveRunning = true;
    m_liveThread.Start([this] { LiveViewThread(); });
}

void CKiravo2Dlg::LiveViewThread() {
    // A recording stopped while its camera did not answer holds the camera until its thread
    // ends; the live view takes it after that.
    while (m_liveRunning && m_recordThread.Running())
        SleepMs(10);
    {
        CameraSource source(&m_liveRunning);
        RunLiveView(source, m_liveRunning, [this](const cv::Mat& frame, const FrameStamp& stamp) {
            m_videoSurface->Present(frame, stamp);
        });
        // The camera is free before the recording may take it.
        source.Release();
    }
    m_liveThread.MarkEnded();
    // Read after the thread is marked ended: a live view asked for again while this one was
    // leaving found it still running and left the camera to it, so it is started anew.
    const bool wantedAgain = m_liveRunning;
    SleepMs(10);
    QMetaObject::invokeMethod(this, "OnLiveViewEnded", Qt::QueuedConnection,
                              Q_ARG(bool, wantedAgain));
}

void CKiravo2Dlg::OnLiveViewEnded(bool wantedAgain) {
    if (wantedAgain && m_liveRunning && !m_liveThread.Running() && !m_destroyed) {
        m_liveThread.Join();
        StartLiveView();
        return;
    }
    // When a recording is about to start its first frame replaces the last live one; otherwise
    // the area is emptied. The countdown is the UI thread's, so it is read here.
    if (m_recordStartCountdown == 0)
        ClearVideoArea();
}

void CKiravo2Dlg::ClearVideoArea() {
    m_videoSurface->ShowFill(kEmptyVideoColor);
    // The 32-pixel strip left of the video shows the window's own ground.
    update(m_videoSurface->x() - 32, m_videoSurface->y(), 32, m_videoSurface->height());
}
