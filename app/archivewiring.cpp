// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/kiravo2dlg.h"

#include <QCursor>
#include <QMenu>
#include <QUrl>

#include <string>
#include <utility>
#include <vector>

#include "analysis/analysissettings.h"
#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "keypads/dayretr.h"
#include "library/archivedialogs.h"
#include "library/backupjob.h"
#include "library/listrebuild.h"
#include "library/memotags.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "mainwindow/mainmenu.h"
#include "platform/atomicfile.h"
#include "platform/guiseams.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/camera.h"
#include "video/liveview.h"
#include "video/playbackcontroller.h"

namespace {
// Picked folder paths longer than this many bytes are refused by AskFolder; the check counts the
// bytes of the UTF-8 text from toStdString, not characters.
constexpr int kMaxFolderPathBytes = 199;

// The folder the operator picked, or "" when cancelled or refused (too long for the settings).
std::string AskFolder(QWidget* parent, const char* title, const std::string& current) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    // The caption ends with the folder now set, so the operator sees what a cancel keeps.
    request.caption = QString::fromUtf8(title) + QString::fromStdString(current);
    request.startPath = QString::fromStdString(current);
    const std::string picked = AskFilePath(parent, request).toStdString();
    // A path that is too long gives the message and then the same empty result as a cancel, so
    // callers need only test for empty.
    if (picked.size() > kMaxFolderPathBytes) {
        ShowMessage(kFolderPathTooLongText);
        return {};
    }
    return picked;
}
}  // namespace

// Backup's Finished signal leads to ReportBackup. The rebuild gets two per-path lookups: the
// duration text and the memo tag. Both jobs go into m_jobs so StopArchiveJobs can cancel them
// together.
void CKiravo2Dlg::CreateArchiveJobs() {
    m_backup = new BackupJob(this);
    connect(m_backup, &BackupJob::Finished, this, [this] { ReportBackup(); });
    m_rebuild = new ListRebuildJob([](const std::string& path) { return ListedDurationText(path); },
                                   [](const std::string& path) {
                                       // ReadMemoTag's result is ignored, so the memo is whatever
                                       // the call left in this string, which starts empty.
                                       std::string memo;
                                       ReadMemoTag(path, memo);
                                       return memo;
                                   },
                                   this);
    m_jobs.push_back(m_backup);
    m_jobs.push_back(m_rebuild);
}

void CKiravo2Dlg::StopArchiveJobs() {
    // Cancel is only asked of each job here; nothing waits for them to end.
    for (Job* job : m_jobs)
        job->Cancel();
}

QMenu* CKiravo2Dlg::PrepareMainMenu() {
    MainMenuState state = MainMenuStateFromSettings(m_mode);
    state.cameraCount = g_cameraCount;
    state.liveMarking = LoadAnalysisSettings(m_startFolder).liveMarking;
    // In mode 3 the COM port lists stay as MainMenuStateFromSettings filled them, and no
    // enumeration is done.
    if (m_mode != 3) {
        // The ports present now, not those of the start.
        m_headPose->EnumerateComPorts();
        state.comPorts = m_headPose->ComPorts().ports;
        state.comNames = m_headPose->ComPorts().names;
    }
    return BuildMainMenu(state, this);
}

void CKiravo2Dlg::OnMenuButton(int) {
    const QPoint at = QCursor::pos();
    QMenu* menu = PrepareMainMenu();
    // Items of the submenus arrive here too.
    int id = 0;
    // id is captured by reference. exec blocks until the menu closes, and the menu is deleted
    // before this method returns, so the connection never outlives id. A dismissed menu leaves id
    // at 0, which is not dispatched.
    connect(menu, &QMenu::triggered, this, [&id](QAction* chosen) { id = chosen->data().toInt(); });
    menu->exec(at);
    delete menu;
    if (id > 0)
        OnCommand(id);
}

void CKiravo2Dlg::OnHelp(int) {
    // The help page is looked up under the start folder, not the save folder.
    const std::filesystem::path page = m_startFolder / "Kiravo_Help" / "kiravo.html";
    if (!IsExistingFile(page.string())) {
        ShowMessage("no help-file.");
        return;
    }
    // The desktop's own failure to show the page is its to report.
    OpenWithDesktop(QUrl::fromLocalFile(QString::fromStdString(page.string())));
}

void CKiravo2Dlg::ChooseBackupFolder(int) {
    const std::string folder =
        AskFolder(this, "Folder for Backup : ", g_settings.Text(kSlotBackupFolder));
    if (!folder.empty())
        g_settings.SetText(kSlotBackupFolder, folder);
}

void CKiravo2Dlg::RunBackup(int) {
    // The counts and the list of one backup belong to it until it has ended.
    if (m_backup->Running()) {
        ShowMessage(kBackupRunningText);
        return;
    }
    const std::string folder = g_settings.Text(kSlotBackupFolder);
    // Any folder text under 5 bytes counts as unset; for example, a 3-byte path is refused here.
    if (folder.size() < 5) {
        ShowMessage("バックアップフォルダーが未設定です");
        return;
    }
    CDayretr keypad(this);
    keypad.PlaceOver(m_layout);
    if (keypad.exec() != IDOK)
        return;
    const std::string dateKey = std::to_string(keypad.m_date);
    // The keypad's number is used as a key, and fewer than four digits is refused; for example,
    // 987 gives "987", which is refused.
    if (dateKey.size() < 4) {
        ShowMessage("年単位のバックアップが限度です");
        return;
    }
    // An empty list ends the backup silently, with no message.
    if (AllListModel()->rowCount() == 0)
        return;
    std::vector<std::string> paths;
    for (int row = 0; row < AllListModel()->Count(); ++row)
        paths.push_back(AllListModel()->Entry(row).path);
    // SelectBackupFiles chooses, by the date key, which listed recordings go to the backup.
    std::vector<std::string> files = SelectBackupFiles(paths, dateKey);
    // A backup that cannot fit is not begun, rather than filling the disk and failing file by
    // file.
    if (const std::string problem = BackupRoomProblem(files, folder); !problem.empty()) {
        ShowMessage(problem);
        return;
    }
    Trans dialog(*m_backup, this);
    dialog.m_title = QStringLiteral("<BackUp> from local to remote");
    dialog.m_dateKey = QString::fromStdString(dateKey);
    dialog.m_files = std::move(files);
    dialog.m_folder = folder;
    // This is stored before exec, so ReportBackup can label the result even if Finished fires
    // while the dialog is open.
    m_backupDate = dateKey;
    dialog.exec();
}

void CKiravo2Dlg::ReportBackup() {
    const int failed = static_cast<int>(m_backup->Failures().size());
    // Whatever was examined but neither copied nor failed was already in the backup folder. For
    // example, 10 examined, 6 copied and 1 failed gives 3 already there.
    const int present = m_backup->Examined() - m_backup->Copied() - failed;
    ShowStatus("Backup of " + BackupDateLabel(m_backupDate) + ": " +
               std::to_string(m_backup->Copied()) + " copied, " + std::to_string(present) +
               " already there" + (failed ? ", " + std::to_string(failed) + " not copied." : "."));
    // The per-file failure list is shown only for a backup that ran to its end; a cancelled one
    // reports its counts in the status only.
    if (failed > 0 && !m_backup->Cancelled())
        ShowMessage("These recordings were not copied to the backup folder:\n" +
                    m_backup->FailureText());
}

// Returns the dialog's exec result, which callers compare with IDOK. Open files are released and
// pending list writes flushed first, in that order, before the walk starts.
int CKiravo2Dlg::RunMakeDB(const char* message) {
    // Nothing may write the list file while the walk makes it anew.
    LetGoOfFiles();
    m_library->FlushListWrites();
    CMakeDB dialog(*m_rebuild, m_library->SaveFolderPath(), m_library->ListFilePath(), this);
    dialog.m_message = QString::fromUtf8(message);
    return dialog.exec();
}

void CKiravo2Dlg::MakeListFile(int) {
    if (RunMakeDB("Kiravolist.txt に Video を登録します。") == IDOK)
        ReloadListFile();
}

// The list file is loaded before the ID list and count panel are refilled from it.
void CKiravo2Dlg::ReloadListFile() {
    LoadListFile();
    FillIdList(m_currentId);
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
}

void CKiravo2Dlg::ChooseSaveFolder(int) {
    // The old folder is kept so every failing branch below can put the setting back.
    const std::string kept = g_settings.Text(kSlotSaveFolder);
    const std::string folder = AskFolder(this, "Folder for Saving : ", kept);
    if (folder.empty())
        return;
    // A folder that can't be read (a share offline) would look empty and cost the list.
    if (const std::string problem = FolderReadProblem(folder); !problem.empty()) {
        ShowMessage(UnreadableSaveFolderText(folder, problem));
        return;
    }
    // The new folder is stored before HasVideoFile and the rebuild run; the branches below revert
    // it when they fail.
    g_settings.SetText(kSlotSaveFolder, folder);
    if (!HasVideoFile()) {
        // The list of the folder before goes aside, not away.
        std::filesystem::path copy;
        std::string error;
        // If the old list can't be moved aside, the setting reverts and the lists in memory are
        // left as they were.
        if (!m_library->KeepListAside(copy, error)) {
            g_settings.SetText(kSlotSaveFolder, kept);
            ShowMessage(ListNotKeptText(m_library->ListFilePath(), error));
            return;
        }
        AllListModel()->Clear();
        RefListModel()->Clear();
        m_library->ListChanged();
        // An empty path means there was nothing to keep aside, so no status is shown.
        if (!copy.empty())
            ShowStatus(KeptListText(copy));
    } else if (RunMakeDB("Kiravolist.txt(video files) に Video を登録します。") == IDOK &&
               m_rebuild->Written()) {
        LoadListFile();
    } else {
        g_settings.SetText(kSlotSaveFolder, kept);
    }
    // Each branch that does not return reaches this point, including a revert, so the live view
    // stops and the panels repaint either way.
    m_liveView->RequestStop();
    FillIdList(m_currentId);
    PaintNumberPanel(ctl::kCurrentIdPanel, m_currentId);
    PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
    m_playback->SetSelectedPath("");
}
