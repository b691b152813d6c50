// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/workerthread.h"
#include "video/pipeline.h"

// How long "stop" waits for the recording thread to write its last frame and close the file, so
// that the recording is listed at once: a frame and the writer's queue take far less. A thread
// that is not done by then (its camera has not answered yet, or stalls mid-frame) ends the
// recording by itself once the camera lets it go; the window does not wait for it.
inline constexpr std::chrono::milliseconds kStopWaitLimit{500};

inline constexpr char kStoppedWhileOpeningText[] =
    "Stopped before the camera answered: nothing was recorded.";
inline constexpr char kStoppedWhileStalledText[] =
    "Stopped. The camera does not answer: the recording is listed as soon as it lets go.";

// What a finished recording left: the report of its thread and the file it wrote.
struct FinishedRecording {
    RecordingReport report;
    std::string path;
};

// The recordings: one thread at a time opens the camera, names the file from the patient ID and
// the start time and writes the frames. The controller never touches the lists: once the window
// has stopped a recording and its thread has ended, TakeFinished hands the outcome over (once)
// and the window lists the file. Lives on the UI thread; its thread is joined when it goes.
class RecordingController : public QObject {
    Q_OBJECT

public:
    explicit RecordingController(QObject* parent = nullptr);
    ~RecordingController() override;

    // Where the frames go for the screen while the recording runs (called on its thread).
    void SetShow(ShowFrameFn show) { m_show = std::move(show); }
    // Where the recording reads the head figure's pose (set before any recording starts).
    void SetPoseSource(PoseSource pose) { m_pose = std::move(pose); }

    // Starts a recording of patient id into the save folder ("SaveFolder:", or "gazou" in
    // startFolder). The run flag is set before the thread runs: a stop while the camera opens
    // must end it.
    void Start(int id, const std::filesystem::path& startFolder);
    // Whether the save folder has room for the longest recording at the capture size and rate:
    // "" or the operator's message. Asked before Start; a running recording keeps its own watch.
    std::string RoomProblem(const std::filesystem::path& startFolder) const;

    enum class StopOutcome {
        AlreadyStopped,  // this recording was stopped before (Enter pressed twice)
        Finished,        // the thread has ended: TakeFinished has its outcome
        StillOpening,    // the camera has not answered yet; nothing will be recorded
        Stalled          // the camera holds the thread; it hands the recording over later
    };
    // "stop": clears the run flag and waits a moment for the thread to close the file.
    StopOutcome Stop();
    // Clears the run flag only: the thread closes the file and ends on its own, and nothing is
    // handed over for it (a restart discards it).
    void RequestStop() { m_recording = false; }
    // Joins a thread that has ended.
    void JoinEnded() { m_recordThread.Join(); }
    // The outcome of the last recording, once it was stopped and its thread has ended; given
    // once.
    std::optional<FinishedRecording> TakeFinished();
    // Clears the run flag and waits for the thread, queued calls flowing meanwhile (no user
    // input).
    void StopAndJoin();

    // The file of the last recording started (empty before any).
    std::string RecordingPath() const;
    void SetRecordingPath(std::string path);

    // The run flag: a recording is asked for (its thread may still be opening the camera).
    bool Recording() const { return m_recording; }
    // A recording thread runs (and may hold the camera).
    bool ThreadRunning() const { return m_recordThread.Running(); }
    // Time recorded so far by the running recording.
    int ElapsedMs() const { return m_elapsedMs; }
    // The passes one recording takes at most (UI thread).
    void SetFrameLimit(int frames) { m_recordFrameLimit = frames; }
    int FrameLimit() const { return m_recordFrameLimit; }

signals:
    // The recording thread runs (the window's timer follows it).
    void ThreadStarted();
    // The camera answered: the video area is cleared for the first frame.
    void FirstFrameDue();
    // The recording ended by itself (frame limit, failure): the window stops it as "stop" does.
    void EndedByItself();
    // A recording stopped while its camera held it has ended now: TakeFinished has it.
    void HandedOver();
    // The recording's frame loop has ended (emitted on its thread): the serial gyro stops with
    // it.
    void LoopEnded();

private:
    friend struct ControllerProbe;  // tests arrange states the thread would reach

    void RecordingThread(int id, int frameLimit, std::uint64_t generation,
                         std::filesystem::path startFolder);
    // The recording itself, on the recording thread.
    RecordingReport Record(int id, int frameLimit, std::uint64_t generation,
                           const std::filesystem::path& startFolder);
    Q_INVOKABLE void OnThreadStarted(quint64 generation);
    Q_INVOKABLE void OnCameraAnswered(quint64 generation);
    Q_INVOKABLE void OnThreadEnded(quint64 generation);

    // How the recordings went, written by the recording thread and the UI thread under mutex.
    struct RunState {
        std::mutex mutex;
        std::condition_variable ended;  // notified when finished is set
        std::uint64_t started = 0;      // recordings begun (Start counts)
        std::uint64_t stopped = 0;      // the last recording the window has stopped
        std::uint64_t settled = 0;      // the last recording handed over by TakeFinished
        bool finished = false;          // report holds the outcome of recording number started
        bool opening = false;           // recording number started is still opening its camera
        bool stopPending = false;       // stopped before the thread ended: the thread hands the
                                        // recording over when it does
        RecordingReport report;
    };
    std::atomic<bool> m_recording{false};  // set by Start, cleared by the UI (or the frame limit)
    std::atomic<int> m_elapsedMs{0};       // written by the recording thread
    WorkerThread m_recordThread;           // Running() while the recording runs
    int m_recordFrameLimit = kRecordingFrameLimit;  // UI thread only: passes of one recording
    RunState m_run;
    mutable std::mutex m_pathMutex;  // guards m_recordingPath (set by the thread, read by the UI)
    std::string m_recordingPath;
    ShowFrameFn m_show;  // set before any recording starts
    PoseSource m_pose;   // set before any recording starts
};
