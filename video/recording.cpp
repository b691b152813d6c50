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
    // A recording stopped while its camera held it, and ended since, is listed before the next.
    SettleRecording(false);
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
    params.fps = CaptureFps();
    params.frameLimit = frameLimit;
    params.path = UnusedRecordingPath(g_settings.Text(kSlotSaveFolder), StartFolder().string(),
                                      params.id, std::time(nullptr));
    {
        std::lock_guard lock(m_pathMutex);
        m_recordingPath = params.path;
    }

    RecordingHooks hooks;
    hooks.started = [this, generation] {
        {
            std::lock_guard lock(m_videoRun->mutex);
            m_videoRun->opening = false;
        }
        QMetaObject::invokeMethod(this, "OnRecordingStarted", Qt::QueuedConnection,
                                  Q_ARG(quint64, generation));
    };
    hooks.show = [this](const cv::Mat& frame, const FrameStamp& stamp) {
        // A frame that comes after "stop" (from a camera that stalled) is not shown any more.
        if (m_recording)
            m_videoSurface->Present(frame, stamp);
    };
    // The serial reader stops with the recording; the next recording starts it again.
    hooks.loopEnded = [] { g_serialRun = false; };
    CameraSource source(&m_recording);
    const RecordingReport report = RunRecording(source, params, m_recording, m_elapsedMs, hooks);
    bool handOver = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        m_videoRun->report = report;
        m_videoRun->finished = true;
        m_videoRun->opening = false;
        handOver = m_videoRun->stopPending;
    }
    m_videoRun->ended.notify_all();
    // A recording that ended by itself (frame limit, failure) is ended on the UI thread as if
    // "stop" had been pressed; one whose stop did not wait for it is listed there now. One
    // stopped for a restart (a camera change) is left to that.
    if (report.EndedItself() || handOver)
        QMetaObject::invokeMethod(this, "OnRecordingEnded", Qt::QueuedConnection,
                                  Q_ARG(quint64, generation));
}

void CKiravo2Dlg::OnRecordingStarted(quint64 generation) {
    // The area turns white for the recording's first frame, unless it was stopped meanwhile.
    {
        std::lock_guard lock(m_videoRun->mutex);
        if (m_videoRun->started != generation || m_videoRun->stopped == generation)
            return;
    }
    m_videoSurface->ShowFill(Qt::white);
}

void CKiravo2Dlg::OnRecordingEnded(quint64 generation) {
    bool stopped = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        // A later recording has begun: this one was settled, or discarded by a restart.
        if (m_videoRun->started != generation)
            return;
        stopped = m_videoRun->stopped == generation;
    }
    if (!stopped) {
        StopRecording(ctl::kStop);
        return;
    }
    m_recordThread.Join();
    SettleRecording(m_mode == 2);
}

void CKiravo2Dlg::StopRecording(int) {
    m_recording = false;
    bool finished = false;
    bool opening = false;
    {
        std::unique_lock lock(m_videoRun->mutex);
        if (m_videoRun->started != 0 && m_videoRun->stopped == m_videoRun->started)
            return;  // this recording has been stopped already (Enter pressed twice)
        opening = m_videoRun->opening;
        // The frame in hand and the writer's queue take a moment, so the file is listed at once.
        // A camera that has not answered yet, or that stalls, is not waited for: the window
        // leaves recording mode now and the thread hands the recording over when it ends.
        if (m_videoRun->started != 0 && !opening)
            m_videoRun->ended.wait_for(lock, kStopWaitLimit,
                                       [this] { return m_videoRun->finished; });
        m_videoRun->stopped = m_videoRun->started;
        finished = m_videoRun->started == 0 || m_videoRun->finished;
        m_videoRun->stopPending = !finished;
    }
    m_markStart = 0;
    m_framePos = 0;
    m_markEnd = g_seekBarLength;
    if (finished) {
        m_recordThread.Join();
        if (SettleRecording(true))
            return;
    } else {
        ShowStatus(opening ? kStoppedWhileOpeningText : kStoppedWhileStalledText);
    }
    // Nothing to show: the window only leaves the recording state.
    FillIdList(m_currentId);
    SetMode(2);
    ClearVideoArea();
}

bool CKiravo2Dlg::SettleRecording(bool review) {
    RecordingReport report;
    bool settle = false;
    {
        std::lock_guard lock(m_videoRun->mutex);
        const std::uint64_t last = m_videoRun->started;
        settle = last != 0 && m_videoRun->finished && m_videoRun->stopped == last &&
                 m_videoRun->settled != last;
        if (settle) {
            m_videoRun->settled = last;
            report = m_videoRun->report;
        }
    }
    if (!settle)
        return false;
    if (!report.message.empty())
        ShowMessage(report.message);
    if (!report.status.empty())
        ShowStatus(report.status);
    if (!report.FileWritten())
        return false;

    // The file is listed and read only now that the thread has written its last frame and
    // closed it.
    std::string path;
    {
        std::lock_guard lock(m_pathMutex);
        path = m_recordingPath;
        if (review)
            m_selectedPath = path;
    }
    AddRecordingEntry(path, "");
    FillIdList(m_currentId);
    if (!review)
        return true;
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
    return true;
}
