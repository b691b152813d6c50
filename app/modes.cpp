// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/kiravo2dlg.h"

#include <QGuiApplication>
#include <QPainter>

#include <string>

#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "keypads/getnewid.h"
#include "library/idhistory.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"
#include "mainwindow/seekbar.h"
#include "platform/clock.h"
#include "platform/messageseam.h"
#include "settings/demosources.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/framerate.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"
#include "video/videosurface.h"

namespace {
void ResetSeekState(CKiravo2Dlg& dlg) {
    dlg.Playback().ResetMarks(dlg.Layout().seekBarLength);
}
}  // namespace

void CKiravo2Dlg::StartSequence() {
    CGetNewID dialog(this);
    dialog.PlaceOver(m_layout);
    // Typing an ID is when the patient holds still, so the heading is taken as straight ahead.
    connect(&dialog, &CGetNewID::IdDisplayDrawn, this,
            [this] { m_headPose->RequestHeadingZero(); });
    dialog.m_id = 0;
    dialog.m_setIdOnly = 0;
    SetMode(1);
    if (!m_liveView->Wanted()) {
        m_headPose->StartChosenReader();
        // A live view told to stop may still be opening its camera (a network camera may take
        // many seconds to answer). It is not waited for: asked to run again, it carries on as
        // the live view, and if it was already leaving it starts a new one as it goes.
        m_liveView->Resume();
    }
    ShowCameraNote();
    const int result = dialog.exec();
    if (result == IDOK) {
        m_timer1.start(100);
        m_currentId = dialog.m_id;
        FillIdList(m_currentId);
        if (m_liveView->Wanted()) {
            // The live view gives the camera up; timer 1 starts the recording once it has.
            m_liveView->RequestStop();
            ResetSeekState(*this);
            m_recordStartCountdown = 5;
            AddToIdHistory(dialog.m_id, m_settingsFile);
            return;
        }
        ShowMessage("Camera Open-error!");
    }
    m_liveView->RequestStop();
    m_currentId = dialog.m_id;
    FillIdList(m_currentId);
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
    SetMode(2);
}

void CKiravo2Dlg::OnRecord(int) {
    m_playback->StopAndJoin();
    StartSequence();
}

void CKiravo2Dlg::OnSetId(int) {
    CGetNewID dialog(this);
    dialog.PlaceOver(m_layout);
    // Typing an ID is when the patient holds still, so the heading is taken as straight ahead.
    connect(&dialog, &CGetNewID::IdDisplayDrawn, this,
            [this] { m_headPose->RequestHeadingZero(); });
    dialog.m_id = 0;
    dialog.m_setIdOnly = 1;
    if (dialog.exec() != IDOK)
        return;
    m_currentId = dialog.m_id;
    FillIdList(m_currentId);
    m_liveView->RequestStop();
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
    AddToIdHistory(dialog.m_id, m_settingsFile);
    if (m_mode == 3)
        SetMode(2);
    // ">trim<" goes with the new ID: the paint that follows sets it.
    update();
}

void CKiravo2Dlg::OnResetR(int) {
    if (g_settings.Contains(kSlotSensorMode, "2")) {
        // The MPU6050 reader is closed now and opened again on its port by timer 1001.
        OnCommand(cmd::kManual);
        m_timer1001.start(100);
    }
    const std::string kept = g_settings.Text(kSlotSensorMode).substr(0, 9);
    m_recorder->RequestStop();
    m_headPose->Serial().Stop();
    g_settings.SetText(kSlotSensorMode, "0");
    ResetSeekState(*this);
    m_restartCountdown = 10;
    g_settings.SetText(kSlotSensorMode, kept);
    m_recorder->RequestStop();
    m_headPose->Serial().Stop();
    ResetSeekState(*this);
    m_restartCountdown = 10;
}

void CKiravo2Dlg::OnResetHead(int) {
    m_headPose->ResetHead();
}

void CKiravo2Dlg::OnAllList(int) {
    m_playback->StopAndJoin();
    m_liveView->RequestStop();
    SleepMs(300);
    m_timer1.stop();
    m_videoSurface->ShowFill(Qt::white);
    SetMode(3);
    FillListDurations();
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
}

void CKiravo2Dlg::OnTimer1() {
    ++m_tickCount;
    switch (m_mode.load()) {
        case 2:
            // The seek bar and the time follow the playback's signals.
            break;
        case 0:
            if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)
                m_titleShowsSensor = true;
            if (m_titleShowsSensor)
                setWindowTitle(QString::fromStdString(m_headPose->Status()));
            if (m_tickCount % 2 == 0)
                DrawTimeDisplay();
            m_headPose->ZeroingTick(false);
            if (m_restartCountdown > 0 && !m_recorder->ThreadRunning() &&
                --m_restartCountdown == 0) {
                // The interrupted recording is discarded once its thread is gone.
                m_recorder->JoinEnded();
                DiscardRecordingFile();
                if (StartRecording()) {
                    m_headPose->StartChosenReader();
                    m_headPose->SetZeroCountdown(5);
                }
            }
            break;
        case 1:
            m_headPose->ZeroingTick(true);
            // The countdown runs once the camera is free: the live view has given it up, and a
            // recording stopped before its camera answered has ended too.
            if (m_recordStartCountdown > 0 && !m_liveView->ThreadRunning() &&
                !m_recorder->ThreadRunning() && --m_recordStartCountdown == 0) {
                m_liveView->JoinEnded();
                if (StartRecording()) {
                    m_headPose->SetZeroCountdown(5);
                    SetMode(0);
                }
            }
            break;
        default:
            break;
    }
}

void CKiravo2Dlg::OnTimer1001() {
    m_timer1001.stop();
    const int port = g_settings.ScanInt(kSlotComPort, 0);
    // Port 0 is no port: the zeros after the last discovered port must not match it.
    if (port <= 0)
        return;
    int found = -1;
    const auto& ports = m_headPose->ComPorts().ports;
    for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
        if (ports[static_cast<std::size_t>(i)] == port)
            found = i;
    }
    if (found >= 0)
        OnCommand(cmd::kMpu6050Port0 + found);
}

void CKiravo2Dlg::DrawSeekBar(int kind) {
    PlaybackController& playback = *m_playback;
    SeekBarState state{0, playback.MarkStart(), playback.MarkEnd(), playback.Position(),
                       playback.FrameCount()};
    const int end = state.markEnd;
    // The bar keeps the end mark on itself; the playback then runs to where the bar shows it.
    if (m_seekBar->Draw(kind, state, QColor::fromRgb(m_buttonFace)) && state.markEnd != end)
        playback.ClampEndMark(state.markEnd);
}

void CKiravo2Dlg::ShowCameraNote() {
    if (!m_videoSurface)
        return;
    const bool live = m_mode == 1 && m_liveView && m_liveView->Wanted();
    m_videoSurface->SetNote(live ? QString::fromStdString(LiveCameraText(SelectedCameraName(),
                                                                         m_liveView->CameraRate()))
                                 : QString());
}

void CKiravo2Dlg::DrawTimeDisplay() {
    PanelWidget* strip = Panel(ctl::kCaptionStrip);
    if (!strip)
        return;
    QImage& image = strip->Image();
    const int mode = m_mode;
    if (mode == 0) {
        const int elapsed = m_recorder->ElapsedMs();
        // The dot blinks beside the time, inside the strip, whatever the window's height.
        DrawRecordingDot(image, m_layout.video.w / 2 + 32, 11, (elapsed / 1000) % 2 == 1);
        DrawTimeText(image, TimeDisplayText(0, elapsed, 0, 0, 0));
    } else if (mode == 2) {
        // The recording's dot goes with the recording.
        QPainter(&image).fillRect(m_layout.video.w / 2 + 32 - 8, 11 - 8, 17, 17, Qt::white);
        DrawTimeText(image, TimeDisplayText(2, 0, m_playback->Position(), m_playback->FrameCount(),
                                            m_playback->Fps()));
    } else {
        QPainter(&image).fillRect(0, 0, m_layout.video.w, 22, QColor::fromRgb(m_buttonFace));
    }
    strip->Changed();
}
