// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/kiravo2dlg.h"

#include "app/commandids.h"
#include "keypads/setmemo.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"
#include "video/recordingcontroller.h"

void CKiravo2Dlg::OnCameraCommand(int id) {
    // A negative value means the command picks no camera, and nothing is changed.
    const int value = CameraValueForCommand(id);
    if (value < 0)
        return;
    g_settings.SetInt(kSlotCameraNumber, value);
    // The setting is stored before capture is stopped.
    if (CameraCommandStopsCapture(id)) {
        m_recorder->RequestStop();
        m_liveView->RequestStop();
    }
    // In mode 2 no recording is stopped and no restart is scheduled beyond the stop above.
    if (m_mode != 2) {
        // A source that leaves the live view alone still ends a recording, which restarts.
        if (id == cmd::kIpCamera || id == cmd::kDemoCamera)
            m_recorder->RequestStop();
        m_playback->ResetMarks(m_layout.seekBarLength);
        // This sets the restart countdown after the seek marks are reset for the seek bar's
        // length.
        m_restartCountdown = 10;
    }
}

void CKiravo2Dlg::OnSetIpCameraAddress(int) {
    CSetMemo dialog(this);
    dialog.m_prompt = QString::fromUtf8(kIpCameraPrompt);
    dialog.m_text = QString::fromStdString(g_settings.Text(kSlotIpCameraAddress));
    if (dialog.exec() != IDOK)
        return;
    const std::string text = dialog.m_text.toStdString();
    if (IsAcceptableCameraAddress(text)) {
        g_settings.SetText(kSlotIpCameraAddress, text);
    } else {
        ShowMessage(kInvalidAddressText);
        g_settings.SetText(kSlotIpCameraAddress, "");
    }
}
