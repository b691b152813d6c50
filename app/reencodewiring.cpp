// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the two re-encodings: ">trim<" cuts the marked range into a new file, and
// the ID change moves a recording to another patient ID. Both run in the progress box CTrim; the
// original is given up only once its replacement is in place.
#include "app/kiravo2dlg.h"

#include <QTableView>

#include <cstdio>
#include <filesystem>

#include "app/commandids.h"
#include "keypads/getid.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/playbackcontroller.h"
#include "video/reencodejob.h"
#include "video/trimdialog.h"

namespace fs = std::filesystem;

namespace {
// A copy the disk cannot take is not begun: the operator is told, and nothing changes.
bool RefusedForRoom(const ReencodeRequest& request, long long sourceFrames) {
    const std::string problem = ReencodeRoomProblem(request, static_cast<int>(sourceFrames));
    if (problem.empty())
        return false;
    ShowMessage("Not enough free space: " + problem + "\nMake room on the disk first.");
    return true;
}
}  // namespace

void CKiravo2Dlg::TrimSelection(int) {
    PlaybackController& playback = *m_playback;
    const int length = m_layout.seekBarLength;
    if (playback.MarkStart() == 0 && playback.MarkEnd() >= length) {
        ShowMessage(kSameLengthText);
        return;
    }
    const std::string source = playback.SelectedPath();
    if (playback.MarkStart() == playback.MarkEnd() || source.find(".wmv") == std::string::npos)
        return;
    // The file is read again from its start.
    LetGoOfFiles(source);
    const long long count = playback.FrameCount();
    const FrameRange range = playback.TrimRange(length);
    const std::string target = MakeTrimmedName(source, range.first, playback.Fps());
    if (target.empty()) {
        ShowMessage(kNotARecordingToChangeText);
        return;
    }
    const ReencodeRequest request{source, target, range.first, range.count, 0};
    if (RefusedForRoom(request, count)) {
        PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
        return;
    }
    CTrim dialog(this);
    const JobListEntry listed(m_jobs, dialog.Job());
    dialog.m_request = request;
    if (dialog.exec() == IDOK) {
        AddRecordingEntry(target, "");
        FillIdList(m_currentId);
        if (!dialog.m_keepOriginal && m_listActions->EraseFile(source)) {
            // The new file takes the original's place under review.
            playback.SetSelectedPath(target);
            playback.ResetMarks(length);
            DrawSeekBar(2);
            ShowPosterFrame(target);
            PaintDateCaption(target);
        }
    }
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}

void CKiravo2Dlg::OnChangeIdCommand(int id) {
    ChangeRecordingId(id != cmd::kIdChangeId);
}

void CKiravo2Dlg::ChangeRecordingId(bool fromAllList) {
    const std::string path =
        fromAllList ? m_listActions->m_allListPath : m_playback->SelectedPath();
    const std::string name = VideoFileName(path);
    if (fromAllList && (!IsExistingFile(path) || IsReferencePath(path))) {
        ShowMessage(kNoFileOrReferenceText);
        return;
    }
    if (!IsExistingFile(path))
        return;
    if (!IsRecordingFileName(name)) {
        ShowMessage(kNotARecordingToChangeText);
        return;
    }
    const int oldId = std::atoi(name.substr(0, 8).c_str());
    CGetID keypad(this);
    keypad.m_newId = oldId;
    if (keypad.exec() == IDOK)
        ChangeRecordingIdTo(path, oldId, keypad.m_newId, fromAllList);
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}

void CKiravo2Dlg::ChangeRecordingIdTo(const std::string& path, int oldId, int newId,
                                      bool fromAllList) {
    if (newId == oldId) {
        ShowMessage(kSameIdText);
        return;
    }
    // 0 is no patient, and the IDs that begin with 9 are the references' own.
    if (newId <= 0 || newId >= 90'000'000) {
        ShowMessage(kIdNotForPatientsText);
        return;
    }
    if (AllListModel()->FindPath(path) < 0)
        return;
    const std::string idText = IdKey(newId);
    const std::string target = PathWithNewId(path, newId);
    if (target.empty())
        return;
    if (fs::exists(target)) {
        ShowMessage(target + kTargetExistsSuffix);
        return;
    }
    const ReencodeRequest request{path, target, 0, -1, newId};
    if (RefusedForRoom(request, 0))
        return;
    LetGoOfFiles(path);
    CTrim dialog(this);
    const JobListEntry listed(m_jobs, dialog.Job());
    dialog.m_wholeFile = true;
    dialog.m_request = request;
    if (dialog.exec() != IDOK)
        return;

    // The rows follow the file before the original goes, so nothing names a missing file. They
    // are found by the file: a reference listed during the waits has moved them down.
    const std::string memo = m_listActions->MemoOf(path);
    if (const int row = AllListModel()->FindPath(path); row >= 0) {
        AllListModel()->SetField(row, RecordingEntry::kId, idText);
        AllListModel()->SetField(row, RecordingEntry::kPath, target);
    } else {
        AddRecordingEntry(target, memo);
    }
    if (const int ref = RefListModel()->FindPath(path); ref >= 0)
        RefListModel()->SetField(ref, RecordingEntry::kPath, target);
    ListChanged();
    if (fromAllList)
        m_listActions->m_allListPath = target;
    else
        m_playback->SetSelectedPath(target);
    if (const std::string error = MoveToTrash(path); !error.empty())
        ShowMessage(path + " can't be deleted.");
    // The memo travels in the file too, for a list rebuilt from the files.
    if (!memo.empty())
        m_listActions->SetMemo(target, memo);
    if (!fromAllList) {
        FillIdList(m_currentId);
        m_playback->ResetMarks(m_layout.seekBarLength);
        DrawSeekBar(2);
        ShowPosterFrame(target);
        PaintDateCaption(target);
    }
}
