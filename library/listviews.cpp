/*
 * Loads, saves and filters the dialog's recording lists. LoadListFile fills the all-recordings and
 * reference models from the list file, newest row on top. SaveListFile writes the all-recordings
 * model back in the same file order. FillIdList, AddRecordingEntry and the column sort then work
 * on that model.
 */
#include "library/listviews.h"

#include <QMetaObject>
#include <QTableView>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <system_error>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "library/listfile.h"
#include "library/recordinglistmodel.h"
#include "platform/messageseam.h"
#include "settings/settings.h"

// One direction per column, kept across clicks; starting at 0 makes the first click sort
// descending.
std::array<int, RecordingEntry::kFieldCount> g_sortToggle{};

int CKiravo2Dlg::LoadListFile() {
    // Cleared first, so a failed read leaves both lists empty.
    m_allModel->Clear();
    m_refModel->Clear();
    ListFileContent content;
    if (!ReadListFile(kListFileName, content))
        return -1;
    // Each line goes to the top, so the last line of the file is the top row.
    std::vector<RecordingEntry> refs;
    for (const RecordingEntry& e : content.entries) {
        if (e.IsReference())
            refs.push_back(e);
    }
    // The file runs oldest first, so lines A, B, C become rows C, B, A.
    std::reverse(content.entries.begin(), content.entries.end());
    std::reverse(refs.begin(), refs.end());
    m_allModel->SetEntries(std::move(content.entries));
    m_refModel->SetEntries(std::move(refs));
    // Counts every line read, skipped ones included, not the rows shown.
    return content.lineCount;
}

bool CKiravo2Dlg::SaveListFile() {
    // Entries() is top row first, which WriteListFile writes bottom first, giving the order
    // LoadListFile reverses.
    const std::string error = WriteListFile(kListFileName, m_allModel->Entries());
    if (error.empty())
        return true;
    ShowMessage("list_text open err");
    return false;
}

void CKiravo2Dlg::FillIdList(int id) {
    char header[32];
    std::snprintf(header, sizeof header, "ID : %08d", id);
    m_idModel->SetHeader(0, QString::fromLatin1(header));
    if (QTableView* view = ListView(ctl::kIdList))
        view->setColumnWidth(0, 200);
    const std::string key = IdKey(id);
    std::vector<RecordingEntry> rows;
    const auto& all = m_allModel->Entries();
    // Walks from the bottom row up, so the oldest match comes first; the key may sit anywhere in
    // the ID text.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->id.find(key) != std::string::npos)
            rows.push_back(*it);
    }
    m_idModel->SetEntries(std::move(rows));
}

void CKiravo2Dlg::AddRecordingEntry(const std::string& path, const std::string& memo) {
    // The lists belong to the user-interface thread; an entry from another thread is queued.
    if (QThread::currentThread() != thread()) {
        // The lambda holds copies of path and memo, so the queued call does not depend on the
        // caller's strings.
        QMetaObject::invokeMethod(
            this, [this, path, memo] { AddRecordingEntry(path, memo); }, Qt::QueuedConnection);
        return;
    }
    m_allModel->InsertEntry(0, MakeRecordingEntry(path, memo));
}

bool CKiravo2Dlg::HasVideoFile() const {
    // An empty setting falls back to "gazou" under the start folder.
    std::filesystem::path folder = g_settings.Text(kSlotSaveFolder);
    if (folder.empty())
        folder = m_startFolder / "gazou";
    std::error_code ec;
    // A folder that cannot be opened or listed ends the loop and gives false.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statusError;
        // When the status cannot be read, the entry is not skipped but checked by name.
        if (it->is_directory(statusError))
            continue;
        const std::string name = it->path().filename().string();
        if (name.find(".avi") != std::string::npos || name.find(".wmv") != std::string::npos)
            return true;
    }
    return false;
}

void CKiravo2Dlg::OnAllListColumnClick(int column) {
    if (column < 0 || column >= RecordingEntry::kFieldCount)
        return;
    m_sortColumn = column;
    int& toggle = g_sortToggle[static_cast<std::size_t>(column)];
    // Toggle 0 sorts descending and stores 1; the next click sorts ascending and stores 0.
    const bool descending = toggle != 1;
    toggle = descending ? 1 : 0;
    m_allModel->SortByColumn(column, descending);
}
