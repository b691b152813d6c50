#include "app/kiravo2dlg.h"

#include <QGuiApplication>
#include <QPainter>

#include <string>

#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "keypads/getnewid.h"
#include "library/idhistory.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"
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

int g_tickCount = 0;
bool g_titleShowsSensor = false;

namespace {
void ResetSeekState(CKiravo2Dlg& dlg) {
    dlg.Playback().ResetMarks(g_seekBarLength);
}
}  // namespace

void CKiravo2Dlg::StartSequence() {
    CGetNewID dialog(this);
    // Typing an ID is when the patient holds still, so the heading is taken as straight ahead.
    connect(&dialog, &CGetNewID::IdDisplayDrawn, this,
            [this] { m_headPose->RequestHeadingZero(); });
    dialog.m_id = 0;
    dialog.m_setIdOnly = 0;
    SetMode(1);
    if (!m_liveView->m_liveRunning) {
        m_headPose->StartChosenReader();
        // A live view told to stop may still be opening its camera (a network camera may take
        // many seconds to answer). It is not waited for: asked to run again, it carries on as
        // the live view, and if it was already leaving it starts a new one as it goes.
        m_liveView->m_liveRunning = true;
        if (!m_liveView->m_liveThread.Running())
            StartLiveView();
    }
    ShowCameraNote();
    const int result = dialog.exec();
    if (result == IDOK) {
        m_timer1.start(100);
        m_currentId = dialog.m_id;
        FillIdList(m_currentId);
        if (m_liveView->m_liveRunning) {
            // The live view gives the camera up; timer 1 starts the recording once it has.
            m_liveView->m_liveRunning = false;
            ResetSeekState(*this);
            m_recordStartCountdown = 5;
            AddToIdHistory(dialog.m_id);
            return;
        }
        ShowMessage("Camera Open-error!");
    }
    m_liveView->m_liveRunning = false;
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
    // Typing an ID is when the patient holds still, so the heading is taken as straight ahead.
    connect(&dialog, &CGetNewID::IdDisplayDrawn, this,
            [this] { m_headPose->RequestHeadingZero(); });
    dialog.m_id = 0;
    dialog.m_setIdOnly = 1;
    if (dialog.exec() != IDOK)
        return;
    m_currentId = dialog.m_id;
    FillIdList(m_currentId);
    m_liveView->m_liveRunning = false;
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
    AddToIdHistory(dialog.m_id);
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
    m_recorder->m_recording = false;
    m_headPose->Serial().Stop();
    g_settings.SetText(kSlotSensorMode, "0");
    ResetSeekState(*this);
    m_restartCountdown = 10;
    g_settings.SetText(kSlotSensorMode, kept);
    m_recorder->m_recording = false;
    m_headPose->Serial().Stop();
    ResetSeekState(*this);
    m_restartCountdown = 10;
}

void CKiravo2Dlg::OnResetHead(int) {
    m_headPose->ResetHead();
}

void CKiravo2Dlg::OnAllList(int) {
    m_playback->StopAndJoin();
    m_liveView->m_liveRunning = false;
    SleepMs(300);
    m_timer1.stop();
    m_videoSurface->ShowFill(Qt::white);
    SetMode(3);
    FillListDurations();
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
}

void CKiravo2Dlg::OnTimer1() {
    ++g_tickCount;
    switch (m_mode.load()) {
        case 2:
            DrawSeekBar(1);
            if (g_tickCount % 5 == 0)
                DrawTimeDisplay();
            break;
        case 0:
            if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)
                g_titleShowsSensor = true;
            if (g_titleShowsSensor)
                setWindowTitle(QString::fromStdString(m_headPose->Status()));
            if (g_tickCount % 2 == 0)
                DrawTimeDisplay();
            m_headPose->ZeroingTick(false);
            if (m_restartCountdown > 0 && !m_recorder->m_recordThread.Running() &&
                --m_restartCountdown == 0) {
                // The interrupted recording is discarded once its thread is gone.
                m_recorder->m_recordThread.Join();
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
            if (m_recordStartCountdown > 0 && !m_liveView->m_liveThread.Running() &&
                !m_recorder->m_recordThread.Running() && --m_recordStartCountdown == 0) {
                m_liveView->m_liveThread.Join();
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
    SeekBarState state;
    state.length = g_seekBarLength;
    state.markStart = playback.m_markStart;
    state.markEnd = playback.m_markEnd;
    state.framePos = playback.m_framePos;
    state.frameCount = playback.m_frameCount;
    if (kind == 1 && (state.markStart < 0 || state.markStart > state.markEnd ||
                      state.framePos < 0 || state.frameCount <= 0))
        return;
    if (state.markEnd > state.length) {
        state.markEnd = state.length;
        playback.m_markEnd = state.length;
    }
    if (PanelWidget* bar = Panel(ctl::kSeekBarArea)) {
        DrawSeekBarImage(bar->Image(), kind, state, QColor::fromRgb(g_buttonFace));
        bar->Changed();
    }
}

void CKiravo2Dlg::ShowCameraNote() {
    if (!m_videoSurface)
        return;
    const bool live = m_mode == 1 && m_liveView && m_liveView->m_liveRunning;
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
        const int elapsed = m_recorder->m_elapsedMs;
        // The dot blinks beside the time, inside the strip, whatever the window's height.
        DrawRecordingDot(image, g_videoRect.w / 2 + 32, 11, (elapsed / 1000) % 2 == 1);
        DrawTimeText(image, TimeDisplayText(0, elapsed, 0, 0, 0));
    } else if (mode == 2) {
        // The recording's dot goes with the recording.
        QPainter(&image).fillRect(g_videoRect.w / 2 + 32 - 8, 11 - 8, 17, 17, Qt::white);
        DrawTimeText(image, TimeDisplayText(2, 0, m_playback->m_framePos, m_playback->m_frameCount,
                                            m_playback->Fps()));
    } else {
        QPainter(&image).fillRect(0, 0, g_videoRect.w, 22, QColor::fromRgb(g_buttonFace));
    }
    strip->Changed();
}
