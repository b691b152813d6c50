// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the lists: what selecting, double-clicking and right-clicking their rows
// does to the review, and the commands of the lists' menus and buttons (erase, delete, save-as,
// memo). The file work itself is ListActions'.
#include "app/kiravo2dlg.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include <filesystem>

#include "app/commandids.h"
#include "keypads/setmemo.h"
#include "library/listactions.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/filejobs.h"
#include "platform/guiseams.h"
#include "platform/job.h"
#include "platform/messageseam.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"

namespace fs = std::filesystem;

namespace {
// Gives the first entry of the selection model's selected rows, or -1 when nothing is selected;
// callers treat any negative value as no selection.
int SelectedRow(const QTableView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The command id rides in the action's data, so a single triggered handler per menu can send every
// entry to OnCommand by that id.
QAction* AddCommand(QMenu* menu, const char* text, int id) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    return action;
}
}  // namespace

// One set of handlers serves all three lists because each lambda captures its list's id. The views
// and their selection models, m_library and m_fileJobs must exist before this runs, and Lists() is
// only usable afterwards.
void CKiravo2Dlg::SetupListActions() {
    m_listActions = new ListActions(*m_library, *m_fileJobs, this);
    for (int id : {ctl::kIdList, ctl::kRefList, ctl::kAllListView}) {
        QTableView* view = ListView(id);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, id](const QPoint& at) { OnListContextMenu(id, at); });
        // Clearing the selection also fires this signal; SelectedRow then gives -1 and the review
        // is left as it is.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, id] {
            const int row = SelectedRow(ListView(id));
            if (row >= 0)
                OnListRowSelected(id, row);
        });
        connect(view, &QAbstractItemView::doubleClicked, this, [this, id](const QModelIndex& at) {
            if (at.isValid())
                OnListDoubleClick(id);
        });
    }
}

// Dereferences without a check, so it is valid only after SetupListActions.
ListActions& CKiravo2Dlg::Lists() const {
    return *m_listActions;
}

void CKiravo2Dlg::OnListRowSelected(int listId, int row) {
    const RecordingListModel* model = static_cast<RecordingListModel*>(ListView(listId)->model());
    // A row past the model's count, possible when rows were removed before the signal arrived, is
    // ignored.
    if (row >= model->Count())
        return;
    const std::string path = model->Entry(row).path;
    if (listId == ctl::kAllListView) {
        // Only the file the list names changes; the picture and the review stay.
        m_listActions->m_allListPath = path;
        // Playback of the previous file is stopped and its marks reset, so nothing keeps running
        // on marks meant for another file.
        m_playback->StopAndJoin();
        m_playback->ResetMarks(m_layout.seekBarLength);
        return;
    }
    // A recording under way keeps the window as it is.
    if (m_mode == 0)
        return;
    // The path is set first, then playback is joined and the live view asked to stop, so the
    // poster frame below is drawn for the new file while nothing else uses the picture.
    m_playback->SetSelectedPath(path);
    m_playback->StopAndJoin();
    m_liveView->RequestStop();
    m_playback->ResetMarks(m_layout.seekBarLength);
    m_timer1.stop();
    DrawSeekBar(2);
    SetMode(2);
    // An empty string means the poster frame was shown.
    const std::string problem = m_playback->ShowPosterFrame(path);
    DrawTimeDisplay();
    PaintDateCaption(path);
    // A file that shows no picture says why, instead of an empty picture.
    if (!problem.empty())
        ShowMessage(problem);
}

void CKiravo2Dlg::OnListDoubleClick(int listId) {
    // The ID and reference lists play the file already chosen by the single click, which put the
    // window in mode 2; in any other mode a double-click does nothing.
    if (listId != ctl::kAllListView) {
        const std::string path = m_playback->SelectedPath();
        if (m_mode != 2 || !IsExistingFile(path))
            return;
        StartPlaybackFromStart();
        return;
    }
    const std::string path = m_listActions->m_allListPath;
    // A file that shows no picture says why instead of playing an empty one.
    if (!IsExistingFile(path) || SayWhyItCannotPlay(path))
        return;
    const std::string name = VideoFileName(path);
    // atoi reads the leading digits of the first eight characters: "12345678x.avi" gives 12345678,
    // and a name with no leading digits gives 0.
    m_currentId = std::atoi(name.substr(0, 8).c_str());
    // A reference plays in the review without taking over the current patient's list.
    if (name.rfind("990", 0) == 0) {
        TogglePlayback();
        return;
    }
    FillIdList(m_currentId);
    m_playback->SetSelectedPath(path);
    StartPlaybackFromStart();
    SetMode(2);
}

void CKiravo2Dlg::StartPlaybackFromStart() {
    // One playback at a time: the one that runs ends before the file starts again.
    m_playback->StopAndJoin();
    m_playback->ResetMarks(m_layout.seekBarLength);
    TogglePlaybackStart();
}

void CKiravo2Dlg::OnListContextMenu(int listId, const QPoint& at) {
    QTableView* view = ListView(listId);
    const QModelIndex index = view->indexAt(at);
    if (!index.isValid())
        return;
    // A right-click selects its row first, as a click would.
    view->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // On the ID and reference lists in mode 0 the row is still selected, but no menu opens.
    if (listId != ctl::kAllListView && m_mode == 0)
        return;
    // The request's position is in viewport coordinates, so it is mapped from the viewport, not
    // the view.
    ListMenu(listId)->popup(view->viewport()->mapToGlobal(at));
}

QMenu* CKiravo2Dlg::ListMenu(int listId) {
    // A reference into m_listMenus, so the menu built below is cached per list id and built only
    // once.
    QMenu*& menu = m_listMenus[listId];
    if (!menu) {
        menu = new QMenu(this);
        if (listId == ctl::kAllListView) {
            menu->setObjectName(QStringLiteral("149"));
            AddCommand(menu, "メモの編集", cmd::kAllMemo);
            AddCommand(menu, "ID変更", cmd::kAllChangeId);
            AddCommand(menu, "別名で保存", cmd::kAllSaveAs);
            AddCommand(menu, "削除(&D)", cmd::kAllErase);
            menu->addSeparator();
            AddCommand(menu, "検査レポート(PDF)", cmd::kAllReport);
        } else if (listId == ctl::kIdList) {
            menu->setObjectName(QStringLiteral("148"));
            AddCommand(menu, "ID変更", cmd::kIdChangeId);
            AddCommand(menu, "削除(&D)", cmd::kIdDelete);
            AddCommand(menu, "別名で保存", cmd::kIdSaveAs);
            menu->addSeparator();
            AddCommand(menu, "検査レポート(PDF)", cmd::kIdReport);
        } else {
            menu->setObjectName(QStringLiteral("147"));
            AddCommand(menu, "MEMO;", cmd::kRefMemoLine);
            AddCommand(menu, "メモの編集", cmd::kRefMemo);
            AddCommand(menu, "削除(&D)", cmd::kRefDelete);
            AddCommand(menu, "別名で保存", cmd::kRefSaveAs);
        }
        // The memo line of the reference menu is display-only, so triggering it runs no command.
        connect(menu, &QMenu::triggered, this, [this](QAction* action) {
            const int id = action->data().toInt();
            if (id != cmd::kRefMemoLine)
                OnCommand(id);
        });
    }
    // The reference menu's first action is the memo line, added first above; its text is refreshed
    // on every call. It shows "MEMO;" when the selected path is not in the reference list, else
    // "MEMO:" followed by its memo.
    if (listId == ctl::kRefList) {
        // The first line shows the selected reference's memo.
        const int row = RefListModel()->FindPath(m_playback->SelectedPath());
        menu->actions().first()->setText(
            row < 0 ? QStringLiteral("MEMO;")
                    : QStringLiteral("MEMO:") +
                          QString::fromStdString(RefListModel()->Entry(row).memo));
    }
    return menu;
}

void CKiravo2Dlg::OnIdListButton(int) {
    SetMode(2);
    FillIdList(m_currentId);
}

// Playback is joined and queued file jobs are waited for before the path is let go, so neither is
// still working on the file when it is erased. An empty path only does the waiting.
void CKiravo2Dlg::LetGoOfFiles(const std::string& path) {
    m_playback->StopAndJoin();
    m_fileJobs->WaitIdle();
    if (!path.empty())
        LetGoOfFile(m_jobs, path);
}

void CKiravo2Dlg::EraseAllListFile(int) {
    const std::string path = m_listActions->m_allListPath;
    if (IsExistingFile(path)) {
        QTableView* view = ListView(ctl::kAllListView);
        const bool wasSelected = SelectedRow(view) >= 0;
        LetGoOfFiles(path);
        // The row is found after the wait: a reference listed meanwhile has moved it down.
        const int selected = wasSelected ? AllListModel()->FindPath(path) : -1;
        if (m_listActions->EraseFile(path)) {
            if (m_playback->SelectedPath() == path)
                m_playback->SetSelectedPath({});
            const int count = AllListModel()->Count();
            if (count > 0 && selected >= 0) {
                // The row at the erased row's old index is selected, clamped to the last row: when
                // row 4 was erased and 4 rows remain, row 3 is selected.
                const QModelIndex next = AllListModel()->index(std::min(selected, count - 1), 0);
                view->selectionModel()->setCurrentIndex(
                    next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->setFocus();
            }
        }
    }
    // The count panel is repainted even when nothing was erased.
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}

void CKiravo2Dlg::DeleteSelectedFile(int) {
    const std::string path = m_playback->SelectedPath();
    if (path.empty())
        return;
    if (!IsExistingFile(path)) {
        // Rows of a file that is gone are only cleared.
        m_listActions->RemoveListEntries(path);
        return;
    }
    LetGoOfFiles(path);
    if (!m_listActions->EraseFile(path))
        return;
    // The seek bar is cleared only when the all-list was showing the erased file too.
    if (m_listActions->m_allListPath == path)
        DrawSeekBar(0);
    m_playback->SetSelectedPath({});
    ClearVideoArea();
    SetMode(1);
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}

void CKiravo2Dlg::SaveAsCopy(const std::string& source) {
    if (!IsExistingFile(source)) {
        ShowMessage(kNoFileSelectedText);
        return;
    }
    const std::string name = VideoFileName(source);
    // ".wmv" anywhere in the name, in either case, picks the wmv filter and extension; otherwise
    // avi is used.
    const bool wmv =
        name.find(".wmv") != std::string::npos || name.find(".WMV") != std::string::npos;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::SaveFile;
    request.caption = QStringLiteral("別名で保存");
    request.startPath = QString::fromStdString(name);
    request.filter = wmv ? QStringLiteral("movie (*.wmv)") : QStringLiteral("movie (*.avi)");
    QString chosen = AskFilePath(this, request);
    if (chosen.isEmpty())
        return;
    // The extension is added only when none was typed; a typed extension is kept as it is.
    if (fs::path(chosen.toStdString()).extension().empty())
        chosen += wmv ? QStringLiteral(".wmv") : QStringLiteral(".avi");
    const std::string destination = chosen.toStdString();
    std::error_code ec;
    // When the destination does not exist yet, equivalent sets ec and returns false, so saving to
    // a new file goes ahead.
    if (fs::equivalent(source, destination, ec)) {
        ShowMessage(kSaveOverItselfText);
        return;
    }
    m_playback->StopAndJoin();
    // The callback runs after the copy ends, after this function has returned, so destination is
    // captured by value.
    m_listActions->SaveCopy(source, destination, [destination](const std::string& error) {
        if (error.empty())
            ShowStatus("Saved a copy as " + destination);
        else
            ShowMessage("The copy could not be saved as " + destination + ": " + error);
    });
}

void CKiravo2Dlg::OnSaveAsCommand(int id) {
    // Only kAllSaveAs copies the all-list's file; every other id copies the file selected for
    // playback.
    SaveAsCopy(id == cmd::kAllSaveAs ? m_listActions->m_allListPath : m_playback->SelectedPath());
}

void CKiravo2Dlg::OnSave(int) {
    const std::string path = m_listActions->m_allListPath;
    // Here a missing file already shows the message, before SaveAsCopy's own check would.
    if (!IsExistingFile(path)) {
        ShowMessage(kNoFileSelectedText);
        return;
    }
    SaveAsCopy(path);
}

void CKiravo2Dlg::EditMemo(int) {
    std::string path;
    bool inReview = false;
    // Only modes 2 and 3 edit memos. Mode 2 uses the playback's selected reference, and mode 3
    // uses the all-list's file if its row is still listed.
    if (m_mode == 2) {
        path = m_playback->SelectedPath();
        // In review only the references' memos are edited here.
        if (!IsExistingFile(path) || !IsReferencePath(path) || RefListModel()->FindPath(path) < 0)
            return;
        inReview = true;
    } else if (m_mode == 3) {
        path = m_listActions->m_allListPath;
        if (!IsExistingFile(path) || AllListModel()->FindPath(path) < 0)
            return;
    } else {
        return;
    }
    CSetMemo dialog(this);
    dialog.m_prompt = QStringLiteral("memo of ") + QString::fromStdString(VideoFileName(path));
    dialog.m_text = QString::fromStdString(m_listActions->MemoOf(path));
    if (dialog.exec() != IDOK)
        return;
    const std::string memo = dialog.m_text.toStdString();
    // The memo is checked before playback is stopped, so a rejected memo leaves playback running.
    if (const std::string problem = ListActions::MemoProblem(memo, inReview); !problem.empty()) {
        ShowMessage(problem);
        return;
    }
    // The tag is written into the file: its playback ends first.
    m_playback->StopAndJoin();
    m_listActions->SetMemo(path, memo);
}
