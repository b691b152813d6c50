// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the video: it owns the live view and the recordings, starts and stops
// them, and applies what a recording reports to the lists and the screen.
#include "app/kiravo2dlg.h"

#include <QTableView>

#include <memory>

#include <opencv2/core.hpp>

#include "analysis/livemarker.h"
#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "video/camera.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/posterframe.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"

void CKiravo2Dlg::CreateVideoControllers() {
    m_videoSurface = new VideoSurface(this);
    m_videoSurface->lower();
    SetupLiveMarking();
    m_recorder = new RecordingController(this);
    // The marks are found in the frames the screen gets: the file's are never touched.
    m_recorder->SetShow([surface = m_videoSurface, marker = m_liveMarker](const cv::Mat& frame,
                                                                          const FrameStamp& stamp) {
        surface->Present(frame, stamp);
        marker->Offer(frame, stamp);
    });
    connect(m_recorder, &RecordingController::ThreadStarted, this, [this] { m_timer1.start(100); });
    connect(m_recorder, &RecordingController::FirstFrameDue, this,
            [this] { m_videoSurface->ShowFill(Qt::white); });
    connect(m_recorder, &RecordingController::EndedByItself, this,
            [this] { StopRecording(ctl::kStop); });
    connect(m_recorder, &RecordingController::HandedOver, this,
            [this] { SettleRecording(m_mode == 2); });
    m_recorder->SetPoseSource(m_headPose->PoseReader());
    connect(m_recorder, &RecordingController::LoopEnded, this,
            [this] { m_headPose->OnRecordingEnded(); });

    m_playback = new PlaybackController(m_videoSurface, this);
    // The timer follows the playback's position, also after "ALL list" stopped it.
    connect(m_playback, &PlaybackController::ThreadStarted, this, [this] { m_timer1.start(100); });
    connect(m_playback, &PlaybackController::ThreadEnded, this, [this] {
        if (m_mode == 2)
            ShowPosterFrame(m_playback->SelectedPath());
    });
    // In review the seek bar and the time follow the playback: its position as it moves (at
    // most once a screen refresh), the bar also when a mark moves.
    connect(m_playback, &PlaybackController::PositionChanged, this, [this] {
        if (m_mode != 2)
            return;
        DrawSeekBar(1);
        DrawTimeDisplay();
    });
    connect(m_playback, &PlaybackController::BarChanged, this, [this] {
        if (m_mode == 2)
            DrawSeekBar(1);
    });
    // The ">trim<" button goes with the reviewed file's ID: the paint that follows sets it.
    connect(m_playback, &PlaybackController::SelectedPathChanged, this, [this] { update(); });
    m_liveView = new LiveView(m_videoSurface, this);
    m_liveView->SetPoseSource(m_headPose->PoseReader());
    m_liveView->SetFrameTap([marker = m_liveMarker](const cv::Mat& frame, const FrameStamp& stamp) {
        marker->Offer(frame, stamp);
    });
    // A recording stopped while its camera did not answer holds the camera until its thread
    // ends; the live view takes it after that.
    m_liveView->SetCameraBusy([recorder = m_recorder] { return recorder->ThreadRunning(); });
    connect(m_liveView, &LiveView::CameraRateChanged, this, [this] { ShowCameraNote(); });
    connect(m_liveView, &LiveView::Ended, this, [this] {
        ShowCameraNote();
        // When a recording is about to start its first frame replaces the last live one. In
        // review the file under review shows its poster, or with none the area is emptied like
        // everywhere else: no live picture stays behind as if it were one.
        if (m_recordStartCountdown != 0)
            return;
        if (m_mode == 2)
            ShowReviewedPicture();
        else
            ClearVideoArea();
    });
}

void CKiravo2Dlg::StartLiveView() {
    FollowLiveMarking();
    m_liveView->Start();
}

bool CKiravo2Dlg::StartRecording() {
    // A recording stopped while its camera held it, and ended since, is listed before the next.
    SettleRecording(false);
    // A recording the disk cannot take to its end is not begun: the operator hears it now, not
    // half-way through an examination.
    if (const std::string problem = m_recorder->RoomProblem(m_startFolder); !problem.empty()) {
        m_playback->ResetMarks(m_layout.seekBarLength);
        FillIdList(m_currentId);
        SetMode(2);
        ClearVideoArea();
        ShowMessage(problem);
        return false;
    }
    m_recorder->Start(m_currentId, m_startFolder);
    return true;
}

void CKiravo2Dlg::StopRecording(int) {
    const RecordingController::StopOutcome outcome = m_recorder->Stop();
    if (outcome == RecordingController::StopOutcome::AlreadyStopped)
        return;
    m_playback->ResetMarks(m_layout.seekBarLength);
    if (outcome == RecordingController::StopOutcome::Finished) {
        if (SettleRecording(true))
            return;
    } else {
        ShowStatus(outcome == RecordingController::StopOutcome::StillOpening
                       ? kStoppedWhileOpeningText
                       : kStoppedWhileStalledText);
    }
    // Nothing to show: the window only leaves the recording state.
    FillIdList(m_currentId);
    SetMode(2);
    ClearVideoArea();
}

bool CKiravo2Dlg::SettleRecording(bool review) {
    const std::optional<FinishedRecording> finished = m_recorder->TakeFinished();
    if (!finished)
        return false;
    const RecordingReport& report = finished->report;
    if (!report.status.empty())
        ShowStatus(report.status);
    if (!report.FileWritten()) {
        if (!report.message.empty())
            ShowMessage(report.message);
        return false;
    }

    // The file is listed and read only now that the thread has written its last frame and
    // closed it.
    const std::string& path = finished->path;
    if (review)
        m_playback->SetSelectedPath(path);
    AddRecordingEntry(path, "");
    if (report.retimeFps > 0)
        RetimeRecordingLater(path, report);
    SendRecordingOnStop(path);
    FillIdList(m_currentId);
    if (review) {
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
    // Why a listed recording ended early is told over it, once it is in the list.
    if (!report.message.empty())
        ShowMessage(report.message);
    return true;
}

void CKiravo2Dlg::RetimeRecordingLater(const std::string& path, const RecordingReport& report) {
    // As long as a copy of the file: not on the way out of "stop". Work that moves or erases
    // files waits for it (LetGoOfFiles).
    struct Result {
        RecordingReport report;
        std::string status, duration;
        bool told = false;
    };
    auto result = std::make_shared<Result>(Result{report, {}, {}, false});
    m_fileJobs->Post(
        [path, result](const std::atomic<bool>&) {
            result->status = RetimeRecordingFile(path, result->report, result->told);
            result->duration = ListedDurationText(path);
            return std::string();
        },
        [this, path, result](const std::string&) {
            if (result->told)
                ShowStatus(result->status);
            m_library->SetDuration(path, result->duration);
        });
}

bool CKiravo2Dlg::SayWhyItCannotPlay(const std::string& path) {
    cv::Mat still;
    PosterProblem problem = PosterProblem::None;
    ReadPosterFrame(path, still, nullptr, &problem);
    if (problem == PosterProblem::None)
        return false;
    ShowMessage(PosterProblemText(path, problem));
    return true;
}

void CKiravo2Dlg::TogglePlayback() {
    if (m_mode == 3) {
        // The list of all recordings opens its selected file in the review and plays it.
        const std::string path = m_listActions->m_allListPath;
        if (!IsVideoPath(path) || SayWhyItCannotPlay(path))
            return;
        m_playback->StopAndJoin();
        SetMode(2);
        m_playback->SetSelectedPath(path);
        m_playback->ResetMarks(m_layout.seekBarLength);
        TogglePlaybackStart();
        return;
    }
    if (m_mode != 2)
        return;
    if (m_playback->TogglePlayback(m_layout.seekBarLength) == PlaybackController::Toggle::Started) {
        DrawSeekBar(1);
        PaintDateCaption(m_playback->SelectedPath());
    }
}

void CKiravo2Dlg::TogglePlaybackStart() {
    if (!m_playback->ThreadRunning())
        TogglePlayback();
}

void CKiravo2Dlg::ShowPosterFrame(const std::string& path) {
    m_playback->ShowPosterFrame(path);
}

void CKiravo2Dlg::ShowReviewedPicture() {
    // A playback draws its own frames; a live view or a recording still ending puts up its last
    // one and then comes back here.
    if (m_playback->ThreadRunning() || m_liveView->ThreadRunning() || m_recorder->ThreadRunning())
        return;
    const std::string path = m_playback->SelectedPath();
    if (!path.empty()) {
        if (!m_playback->ShowsPosterOf(path))
            ShowPosterFrame(path);
    } else if (m_videoSurface->ShowsFrame() || m_videoSurface->FillColor() != kEmptyVideoColor) {
        ClearVideoArea();
    }
}

void CKiravo2Dlg::ClearVideoArea() {
    m_videoSurface->ShowFill(kEmptyVideoColor);
    // The 32-pixel strip left of the video shows the window's own ground.
    update(m_videoSurface->x() - 32, m_videoSurface->y(), 32, m_videoSurface->height());
}

void CKiravo2Dlg::FillListDurations() {
    // A length that can't be read yet stays "0", to be measured when the file can be read.
    m_library->FillDurations([](const std::string& path) { return ListedDurationText(path); });
}
