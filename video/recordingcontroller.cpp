// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recordingcontroller.h"

#include <ctime>
#include <utility>

#include "platform/errortext.h"
#include "platform/waitforworker.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/recordingspace.h"

RecordingController::RecordingController(QObject* parent) : QObject(parent) {}

// The window has ended the recording with StopAndJoin; no event is handled here any more.
RecordingController::~RecordingController() {
    m_recording = false;
    m_recordThread.Join();
}

void RecordingController::Start(int id, const std::filesystem::path& startFolder) {
    m_recording = true;
    const int frameLimit = m_recordFrameLimit;
    // Counted here, not on the thread, so that a stop which comes before the thread runs finds
    // this recording in progress.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_run.mutex);
        generation = ++m_run.started;
        m_run.finished = false;
        m_run.opening = true;
        m_run.stopPending = false;
    }
    m_recordThread.Start([this, id, frameLimit, generation, startFolder] {
        RecordingThread(id, frameLimit, generation, startFolder);
    });
}

std::string RecordingController::RoomProblem(const std::filesystem::path& startFolder) const {
    const std::string saveFolder = g_settings.Text(kSlotSaveFolder);
    const std::filesystem::path folder =
        saveFolder.empty() ? startFolder / "gazou" : std::filesystem::path(saveFolder);
    return RecordingRoomProblem(folder, g_captureWidth, g_captureHeight, CaptureFps(),
                                m_recordFrameLimit);
}

void RecordingController::RecordingThread(int id, int frameLimit, std::uint64_t generation,
                                          std::filesystem::path startFolder) {
    // Queued calls by name with plain values: nothing built on this thread is run on the other.
    QMetaObject::invokeMethod(this, "OnThreadStarted", Qt::QueuedConnection,
                              Q_ARG(quint64, generation));

    RecordingReport report;
    try {
        report = Record(id, frameLimit, generation, startFolder);
    } catch (...) {
        // Whatever went wrong, the recording must end as one, or the window would wait for it.
        report.end = RecordingEnd::Failed;
        report.status = "The recording stopped because of an error: " + CurrentExceptionText();
    }
    bool handOver = false;
    {
        std::lock_guard lock(m_run.mutex);
        m_run.report = report;
        m_run.finished = true;
        m_run.opening = false;
        handOver = m_run.stopPending;
    }
    m_run.ended.notify_all();
    // A recording that ended by itself (frame limit, failure) is ended on the UI thread as if
    // "stop" had been pressed; one whose stop did not wait for it is handed over there now. One
    // stopped for a restart (a camera change) is left to that.
    if (report.EndedItself() || handOver)
        QMetaObject::invokeMethod(this, "OnThreadEnded", Qt::QueuedConnection,
                                  Q_ARG(quint64, generation));
}

RecordingReport RecordingController::Record(int id, int frameLimit, std::uint64_t generation,
                                            const std::filesystem::path& startFolder) {
    RecordingParams params;
    params.id = id;
    params.width = g_captureWidth;
    params.height = g_captureHeight;
    params.fps = CaptureFps();
    params.frameLimit = frameLimit;
    params.reserveBytes = kRecordingReserveBytes;
    params.path = UnusedRecordingPath(g_settings.Text(kSlotSaveFolder), startFolder.string(),
                                      params.id, std::time(nullptr));
    SetRecordingPath(params.path);

    RecordingHooks hooks;
    hooks.started = [this, generation] {
        {
            std::lock_guard lock(m_run.mutex);
            m_run.opening = false;
        }
        QMetaObject::invokeMethod(this, "OnCameraAnswered", Qt::QueuedConnection,
                                  Q_ARG(quint64, generation));
    };
    hooks.show = [this](const cv::Mat& frame, const FrameStamp& stamp) {
        // A frame that comes after "stop" (from a camera that stalled) is not shown any more.
        if (m_recording && m_show)
            m_show(frame, stamp);
    };
    hooks.loopEnded = [this] { emit LoopEnded(); };
    hooks.pose = m_pose;
    CameraSource source(&m_recording, false);
    return RunRecording(source, params, m_recording, m_elapsedMs, hooks);
}

void RecordingController::OnThreadStarted(quint64 generation) {
    std::lock_guard lock(m_run.mutex);
    if (m_run.started != generation)
        return;
    emit ThreadStarted();
}

void RecordingController::OnCameraAnswered(quint64 generation) {
    // Unless the recording was stopped meanwhile.
    {
        std::lock_guard lock(m_run.mutex);
        if (m_run.started != generation || m_run.stopped == generation)
            return;
    }
    emit FirstFrameDue();
}

void RecordingController::OnThreadEnded(quint64 generation) {
    bool stopped = false;
    {
        std::lock_guard lock(m_run.mutex);
        // A later recording has begun: this one was settled, or discarded by a restart.
        if (m_run.started != generation)
            return;
        stopped = m_run.stopped == generation;
    }
    if (!stopped) {
        emit EndedByItself();
        return;
    }
    m_recordThread.Join();
    emit HandedOver();
}

RecordingController::StopOutcome RecordingController::Stop() {
    m_recording = false;
    bool finished = false;
    bool opening = false;
    {
        std::unique_lock lock(m_run.mutex);
        if (m_run.started != 0 && m_run.stopped == m_run.started)
            return StopOutcome::AlreadyStopped;
        opening = m_run.opening;
        // The frame in hand and the writer's queue take a moment, so the file is listed at once.
        // A camera that has not answered yet, or that stalls, is not waited for: the window
        // leaves recording mode now and the thread hands the recording over when it ends.
        if (m_run.started != 0 && !opening)
            m_run.ended.wait_for(lock, kStopWaitLimit, [this] { return m_run.finished; });
        m_run.stopped = m_run.started;
        finished = m_run.started == 0 || m_run.finished;
        m_run.stopPending = !finished;
    }
    if (!finished)
        return opening ? StopOutcome::StillOpening : StopOutcome::Stalled;
    m_recordThread.Join();
    return StopOutcome::Finished;
}

std::optional<FinishedRecording> RecordingController::TakeFinished() {
    std::lock_guard lock(m_run.mutex);
    const std::uint64_t last = m_run.started;
    if (last == 0 || !m_run.finished || m_run.stopped != last || m_run.settled == last)
        return std::nullopt;
    m_run.settled = last;
    return FinishedRecording{m_run.report, RecordingPath()};
}

void RecordingController::StopAndJoin() {
    m_recording = false;
    // The thread may wait for the UI thread (a message box, a queued call); a click or a key
    // meanwhile is not taken.
    WaitForWorker([this] { return !m_recordThread.Running(); });
    m_recordThread.Join();
}

std::string RecordingController::RecordingPath() const {
    std::lock_guard lock(m_pathMutex);
    return m_recordingPath;
}

void RecordingController::SetRecordingPath(std::string path) {
    std::lock_guard lock(m_pathMutex);
    m_recordingPath = std::move(path);
}
