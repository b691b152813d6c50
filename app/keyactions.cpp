// SPDX-License-Identifier: GPL-3.0-or-later
// What the keys do to the window (the key filter decides which action a key is).
#include "app/kiravo2dlg.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include "app/keyfilter.h"
#include "headpose/headposehub.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/controlids.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/playbackcontroller.h"

void CKiravo2Dlg::InstallKeyFilter() {
    m_keyFilter = new KeyFilter(
        this, [this] { return m_mode.load(); },
        [this](KeyAction action, int key) { OnKeyAction(action, key); }, this);
    qApp->installEventFilter(m_keyFilter);
}

void CKiravo2Dlg::OnKeyAction(KeyAction action, int key) {
    switch (action) {
        case KeyAction::PassOn:
        case KeyAction::Nothing:
            return;
        case KeyAction::StopRecording:
            StopRecording(ctl::kStop);
            return;
        case KeyAction::TogglePlayback:
            TogglePlayback();
            return;
        case KeyAction::ShowAllList:
            OnCommand(ctl::kAllList);
            ListView(ctl::kAllListView)->setFocus();
            return;
        case KeyAction::ZeroHead:
            m_headPose->SetZeroCountdown(5);
            m_headPose->ResetHead();
            // A second press within 300 ms while recording starts the recording again.
            if (m_mode == 0 && m_keyFilter->DoubleSpace().Press())
                QTimer::singleShot(0, this, [this] { OnCommand(ctl::kResetR); });
            return;
        case KeyAction::StepBack:
        case KeyAction::StepForward:
        case KeyAction::StepTenthOn:
        case KeyAction::StepTenthBack: {
            // The playback stands on the stepped frame, started for it when none runs (a paused
            // one is not let go first, so no frame of its own slips in).
            if (!m_playback->ThreadRunning())
                TogglePlayback();
            if (!m_playback->ThreadRunning())
                return;
            // Steps count from the frame asked for last, not the one painted last: presses
            // quicker than the decoding each move on from the one before.
            const int from = m_playback->Held() ? m_playback->HeldFrame() : m_playback->Position();
            m_playback->HoldOn(SteppedFrame(action, from, m_playback->FrameCount()));
            return;
        }
        case KeyAction::RowUp:
        case KeyAction::RowDown:
            MoveAllListSelection(action == KeyAction::RowUp ? -1 : 1);
            return;
        case KeyAction::Erase:
            // The question names the file; one that is not a recording is refused unasked.
            if (ListView(ctl::kAllListView)->selectionModel()->hasSelection() &&
                (!IsRecordingFileName(VideoFileName(m_listActions->m_allListPath)) ||
                 ShowMessage(EraseQuestion(m_listActions->m_allListPath),
                             MessageButtons::OkCancel) == IDOK))
                EraseAllListFile(ctl::kErase);
            return;
        case KeyAction::Preset:
            if (g_settings.ScanInt(kSlotSensorMode, 0) == 0)
                m_headPose->SetManualPreset(PresetForKey(key));
            return;
        case KeyAction::ResetR:
            OnCommand(ctl::kResetR);
            return;
        case KeyAction::StartSequence:
            // The keypad is a dialog of its own: it opens once the key is handled.
            m_playback->StopAndJoin();
            QTimer::singleShot(0, this, [this] { StartSequence(); });
            return;
        case KeyAction::EditMemo:
            QTimer::singleShot(0, this, [this] { EditMemo(); });
            return;
        case KeyAction::EditMemoOfSelection:
            if (ListView(ctl::kRefList)->selectionModel()->hasSelection() ||
                ListView(ctl::kIdList)->selectionModel()->hasSelection())
                QTimer::singleShot(0, this, [this] { EditMemo(); });
            return;
    }
}

void CKiravo2Dlg::MoveAllListSelection(int by) {
    QTableView* view = ListView(ctl::kAllListView);
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    const int count = AllListModel()->rowCount();
    if (row == count || count == 1)
        return;
    const int target = row + by;
    // Above the first row or below the last, the selection stays.
    if (target < 0 || target >= count)
        return;
    const QModelIndex index = AllListModel()->index(target, 0);
    view->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index, QAbstractItemView::EnsureVisible);
}
