// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/liveview.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "platform/clock.h"
#include "platform/waitforworker.h"
#include "video/pipeline.h"
#include "video/videosurface.h"

LiveView::LiveView(VideoSurface* surface, QObject* parent) : QObject(parent), m_surface(surface) {
    m_rateTimer.setInterval(500);
    connect(&m_rateTimer, &QTimer::timeout, this, &LiveView::OnRateTimer);
}

// The window has ended the live view with StopAndJoin; no event is handled here any more.
LiveView::~LiveView() {
    m_liveRunning = false;
    m_liveThread.Join();
}

void LiveView::Start() {
    m_liveRunning = true;
    m_liveThread.Start([this] { LiveViewThread(); });
    m_rateTimer.start();
}

void LiveView::Resume() {
    m_liveRunning = true;
    if (!m_liveThread.Running())
        Start();
}

void LiveView::OnRateTimer() {
    const double rate = m_cameraRate;
    if (std::abs(rate - m_toldRate) < 0.05)
        return;
    m_toldRate = rate;
    emit CameraRateChanged(rate);
}

void LiveView::StopAndJoin() {
    m_closing = true;
    m_liveRunning = false;
    // Its queued calls are let through, no click or key: the caller goes on from what it saw.
    WaitForWorker([this] { return !m_liveThread.Running(); });
    m_liveThread.Join();
    m_rateTimer.stop();
}

void LiveView::LiveViewThread() {
    while (m_liveRunning && m_cameraBusy && m_cameraBusy())
        SleepMs(10);
    {
        CameraSource source(&m_liveRunning);
        RunLiveView(
            source, m_liveRunning,
            [this](const cv::Mat& frame, const FrameStamp& stamp) {
                m_surface->Present(frame, stamp);
                if (m_tap)
                    m_tap(frame, stamp);
            },
            &m_cameraRate, m_pose);
        // The camera is free before the recording may take it.
        source.Release();
    }
    m_liveThread.MarkEnded();
    // Read after the thread is marked ended: a live view asked for again while this one was
    // leaving found it still running and left the camera to it, so it is started anew.
    const bool wantedAgain = m_liveRunning;
    SleepMs(10);
    QMetaObject::invokeMethod(this, "OnThreadEnded", Qt::QueuedConnection,
                              Q_ARG(bool, wantedAgain));
}

void LiveView::OnThreadEnded(bool wantedAgain) {
    if (wantedAgain && m_liveRunning && !m_liveThread.Running() && !m_closing) {
        Start();
        return;
    }
    m_rateTimer.stop();
    m_toldRate = 0;
    emit Ended();
}
