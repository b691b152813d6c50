#include "video/recording.h"

#include <QTableView>

#include <opencv2/core.hpp>

#include <ctime>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "headpose/sensorreaders.h"
#include "mainwindow/layoutcalc.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/annotate.h"
#include "video/pipeline.h"
#include "video/videosurface.h"

void CKiravo2Dlg::StartRecording() {
    // Set before the thread runs: a stop that comes while the camera opens must end it.
    m_recording = true;
    const int frameLimit = m_recordFrameLimit;
    // Counted here, not on the thread, so that a stop which comes before the thread runs finds
    // this recording in progress.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_videoRun->mutex);
        generation = ++m_videoRun->started;
        m_videoRun->finished = false;
        m_videoRun->opening = true;
        m_videoRun->stopPending = false;
    }
    m_recordThread.Start(
        [this, frameLimit, generation] { RecordingThread(frameLimit, generation); });
}

void CKiravo2Dlg::RecordingThread(int frameLimit, std::uint64_t generation) {
    // A queued call by name: nothing built on this thread is run on the other.
    QMetaObject::invokeMethod(&m_timer1, "start", Qt::QueuedConnection, Q_ARG(int, 100));

    RecordingParams params;
    params.id = m_currentId;
    params.width = g_captureWidth;
    params.height = g_captureHeight;
    params.fps = g_settings.ScanInt(kSlotCaptureFps, 30);
    params.frameLimit = frameLimit;
    params.path = UnusedRecordingPath(g_settings.Text(kSlotSaveFolder), StartFolder().string(),
                                      params.id, std::time(nullptr));
    {
        std::lock_guard lock(m_pathMutex);
        m_recordingPath = params.path;
    }

    RecordingHooks hooks;
    hooks.started = [this] {
        {
            std::lock_guard lock(m_videoRun->mutex);
            m_videoRun->opening = false;
        }
        m_videoSurface->PostFill(Qt::white);
    };
    hooks.show = [this](const cv::Mat& frame, const FrameStamp& stamp) {
        m_videoSurface->Present(frame, stamp);
    };
    // The serial reader stops with the recording; the next recording starts it again.
    hooks.loopEnded = [] { g_serialRun = false; };
    CameraSource source;
    const RecordingReport report = RunRecording(source, params, m_recording, m_elapsedMs, hooks);
    bool stopPending = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        m_videoRun->report = report;
        m_videoRun->finished = true;
        m_videoRun->opening = false;
        stopPending = m_videoRun->stopPending;
    }
    m_videoRun->ended.notify_all();
    // A recording that could not start, that reached its limit, or whose stop did not wait for
    // it is ended on the UI thread as if "stop" had been pressed. One stopped before it began
    // for another reason (a camera change restarts it) is left to that.
    const bool failed = !report.FileWritten() && report.end != RecordingEnd::StoppedBeforeStart;
    if (failed || report.end == RecordingEnd::FrameLimit || stopPending)
        QMetaObject::invokeMethod(this, "OnRecordingEnded", Qt::QueuedConnection,
                                  Q_ARG(quint64, generation));
}

void CKiravo2Dlg::OnRecordingEnded(quint64 generation) {
    bool current = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        current = m_videoRun->started == generation;
    }
    if (current)
        StopRecording(ctl::kStop);
}

void CKiravo2Dlg::StopRecording(int) {
    m_recording = false;
    // The file is listed and read only once the thread has written its last frame and closed
    // it, which takes a frame and the writer's short queue. A camera that has not answered yet,
    // or that stalls mid-frame, may hold the thread for many seconds: the window does not wait
    // for it then, and the recording thread ends the recording itself once it is free.
    {
        std::unique_lock lock(m_videoRun->mutex);
        const auto over = [this] { return m_videoRun->started == 0 || m_videoRun->finished; };
        if (!over() &&
            (m_videoRun->opening || !m_videoRun->ended.wait_for(lock, kStopWaitLimit, over))) {
            m_videoRun->stopPending = true;
            return;
        }
    }
    m_recordThread.Join();

    RecordingReport report;
    bool finished = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        if (m_videoRun->started != 0 && m_videoRun->stopped == m_videoRun->started)
            return;  // this recording has been ended already
        m_videoRun->stopped = m_videoRun->started;
        finished = m_videoRun->finished;
        report = m_videoRun->report;
    }
    m_markStart = 0;
    m_framePos = 0;
    m_markEnd = g_seekBarLength;

    if (!finished || !report.FileWritten()) {
        // Nothing was recorded: say why, and leave the recording state without a list entry.
        if (finished && !report.message.empty())
            ShowMessage(report.message);
        FillIdList(m_currentId);
        SetMode(2);
        ClearVideoArea();
        return;
    }

    std::string path;
    {
        std::lock_guard lock(m_pathMutex);
        m_selectedPath = m_recordingPath;
        path = m_selectedPath;
    }
    AddRecordingEntry(path, "");
    FillIdList(m_currentId);
    ShowPosterFrame(path);
    SetMode(2);
    DrawSeekBar(2);
    if (QTableView* list = ListView(ctl::kIdList); list && list->model()) {
        const int last = list->model()->rowCount() - 1;
        if (last >= 0) {
            const QModelIndex index = list->model()->index(last, 0);
            list->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            list->scrollTo(index);
        }
    }
}
