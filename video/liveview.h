// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

#include "headpose/headpose.h"
#include "platform/workerthread.h"
#include "video/latestframeslot.h"

class VideoSurface;

// The live view: the selected camera's pictures, scaled and with the head figure, shown on the
// video surface from a thread of its own until the run flag is cleared. Asked to run again while
// it was already leaving, it starts anew. Owned by the window; its thread is joined when it goes.
class LiveView : public QObject {
    Q_OBJECT

public:
    explicit LiveView(VideoSurface* surface, QObject* parent = nullptr);
    ~LiveView() override;

    // The camera is another's while busy() holds (a recording stopped before its camera answered
    // keeps it until its thread ends); the live view waits for it before it opens the camera.
    void SetCameraBusy(std::function<bool()> busy) { m_cameraBusy = std::move(busy); }
    // Also handed every frame the surface is given, on the live view's thread (set before it
    // starts): the pupil marks.
    void SetFrameTap(std::function<void(const cv::Mat&, const FrameStamp&)> tap) {
        m_tap = std::move(tap);
    }
    // Where the live view reads the head figure's pose (set before it starts).
    void SetPoseSource(PoseSource pose) { m_pose = std::move(pose); }

    // Sets the run flag before the thread runs: a stop that comes while the camera opens must
    // end it. A thread that has ended is joined first.
    void Start();
    // Asks for the live view again: a thread still running (perhaps still opening its camera,
    // or already leaving) carries on as the live view; with none, one starts.
    void Resume();
    // Clears the run flag: the thread gives the camera up and ends on its own.
    void RequestStop() { m_liveRunning = false; }
    // Joins a thread that has ended (its Ended may still be queued).
    void JoinEnded() { m_liveThread.Join(); }
    // Clears the run flag and waits for the thread; queued calls keep flowing meanwhile (a worker
    // may wait for a message box), user input does not. No live view starts again afterwards.
    void StopAndJoin();

    // Frames a second the camera delivers now (0 while unknown): shown beside its name.
    double CameraRate() const { return m_cameraRate.load(); }

    // The live view is asked for (its thread may still be starting or leaving).
    bool Wanted() const { return m_liveRunning; }
    // A live view thread runs (and may hold the camera).
    bool ThreadRunning() const { return m_liveThread.Running(); }

signals:
    // A live view ended and was not asked for again (UI thread).
    void Ended();
    // The camera's rate changed by a tenth of a frame a second or more (UI thread, twice a
    // second at most while the live view runs).
    void CameraRateChanged(double fps);

private:
    friend struct ControllerProbe;  // tests arrange states the thread would reach

    void LiveViewThread();
    Q_INVOKABLE void OnThreadEnded(bool wantedAgain);
    void OnRateTimer();

    std::atomic<bool> m_liveRunning{false};  // set by the UI to run, cleared by the UI to stop
    WorkerThread m_liveThread;               // Running() while the loop runs
    VideoSurface* m_surface;
    std::function<bool()> m_cameraBusy;
    PoseSource m_pose;  // set before any live view starts
    std::function<void(const cv::Mat&, const FrameStamp&)> m_tap;  // the same
    bool m_closing = false;                                        // UI thread only
    std::atomic<double> m_cameraRate{0};  // written by the live view thread
    QTimer m_rateTimer;                   // looks at the rate while the live view runs
    double m_toldRate = 0;                // the rate last told (UI thread)
};
