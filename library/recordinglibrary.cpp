// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recordinglibrary.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "library/listfile.h"
#include "library/listfilewriter.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/filecopy.h"
#include "platform/messageseam.h"
#include "settings/settings.h"

namespace {
// Builds the message for a list file that could not be written: a fixed first line, then the file,
// then the reason, each on a line of its own. SaveListFile and the writer's callback both use it,
// so the two failures read alike.
std::string ListWriteError(const std::filesystem::path& file, const std::string& reason) {
    return "list_text open err\n" + file.string() + "\n" + reason;
}
}  // namespace

// The three models are parented to the library, so Qt deletes them with it. These pointers are
// assigned only here.
RecordingLibrary::RecordingLibrary(std::filesystem::path startFolder, QObject* parent)
    : QObject(parent), m_startFolder(std::move(startFolder)) {
    m_allModel = RecordingListModel::CreateAllList(this);
    m_idModel = RecordingListModel::CreateIdList(this);
    m_refModel = RecordingListModel::CreateRefList(this);
}

// The writer is joined here: it writes what is pending first. A read not taken is waited for.
RecordingLibrary::~RecordingLibrary() = default;

std::filesystem::path RecordingLibrary::ListFilePath() const {
    return m_startFolder / kListFileName;
}

// Static and touching no member, so it can run on PrefetchListFile's thread as well as on the UI
// thread. read stays false when ReadListFile fails, and LoadListFile takes that as the sign to
// read again or give up.
RecordingLibrary::ReadList RecordingLibrary::ReadRows(std::filesystem::path file) {
    ReadList list;
    list.file = std::move(file);
    list.read = ReadListFile(list.file, list.content, &list.stamp);
    // Each line goes to the top, so the last line of the file is the top row.
    std::vector<RecordingEntry>& entries = list.content.entries;
    std::reverse(entries.begin(), entries.end());
    // References are collected after the reversal, so they come out in the same top-first order as
    // the list of all recordings.
    for (const RecordingEntry& e : entries) {
        if (e.IsReference())
            list.references.push_back(e);
    }
    return list;
}

// A second call while a read is pending or not yet taken does nothing. The path is fixed now, so
// after a later SetStartFolder LoadListFile sees another file and reads afresh.
void RecordingLibrary::PrefetchListFile() {
    if (m_prefetch.valid())
        return;
    m_prefetch = std::async(std::launch::async, &RecordingLibrary::ReadRows, ListFilePath());
}

int RecordingLibrary::LoadListFile() {
    // Any pending background write finishes before the file is read or its stamp compared, so a
    // prefetch made before that write is rejected by its stamp.
    FlushListWrites();
    m_allModel->Clear();
    m_refModel->Clear();
    // Each load decides afresh whether writes are held; both lists are already empty, so every
    // failure below leaves them empty.
    m_listWritesHeld = false;
    ReadList list;
    if (m_prefetch.valid()) {
        // get joins the prefetch thread and leaves the future invalid, so a later PrefetchListFile
        // may start another read.
        list = m_prefetch.get();
        // Read anew when it is another file, or the file changed since (a write, a replacement).
        FileStamp now;
        if (list.file != ListFilePath() || !list.read || !StampOfFile(list.file, now) ||
            now != list.stamp)
            list = {};
    }
    // There was no prefetch or it was thrown away: the file is read here, on the UI thread.
    if (!list.read)
        list = ReadRows(ListFilePath());
    if (!list.read) {
        // One that exists but can't be read (its rights, a disk error) must not be replaced by
        // this run's short list.
        std::error_code ec;
        // A file that is simply absent is no error: writes stay allowed and the first change
        // creates it. A file that exists, or any other failure to tell, holds writes.
        if (std::filesystem::exists(ListFilePath(), ec) ||
            (ec && ec != std::errc::no_such_file_or_directory)) {
            m_listWritesHeld = true;
            ShowMessage("list_text open err\n" + ListFilePath().string() +
                        "\nThe list file cannot be read; it is left as it is and not rewritten in "
                        "this run.");
        }
        // -1 in every failed case, whether writes are held or not.
        return -1;
    }
    // The next write would lose those lines: the file as it is goes aside first.
    if (list.content.alteredLines > 0 &&
        !KeepDamagedFileAside(ListFilePath(), list.content.alteredLines, kListFileMode,
                              " and are missing from the list or changed in it", "rewritten"))
        m_listWritesHeld = true;
    m_allModel->SetEntries(std::move(list.content.entries));
    m_refModel->SetEntries(std::move(list.references));
    return list.content.lineCount;
}

// Writes on the UI thread only after the background writer is idle, so the file ends with this
// write rather than an older queued one. While writes are held it returns false without writing or
// showing anything.
bool RecordingLibrary::SaveListFile() {
    FlushListWrites();
    if (m_listWritesHeld)
        return false;
    const std::filesystem::path file = ListFilePath();
    const std::string error = WriteListFile(file, m_allModel->Entries());
    if (error.empty())
        return true;
    ShowMessage(ListWriteError(file, error));
    return false;
}

void RecordingLibrary::ListChanged() {
    if (m_listWritesHeld)
        return;
    // The writer is made on the first change, so a run that changes nothing never creates one.
    if (!m_listWriter) {
        m_listWriter = std::make_unique<ListFileWriter>(
            [](const std::filesystem::path& file, const std::string& reason) {
                ShowMessage(ListWriteError(file, reason));
            });
    }
    // The rows are serialized here, on the UI thread, so the writer gets the list as it is at this
    // call; later changes to the model do not touch that text.
    m_listWriter->Post(ListFilePath(), SerializeListRows(m_allModel->Entries()));
}

void RecordingLibrary::FlushListWrites() {
    if (m_listWriter)
        m_listWriter->Flush();
}

bool RecordingLibrary::KeepListAside(std::filesystem::path& copy, std::string& error) {
    // copy is cleared first, so each true return that kept nothing leaves it empty, which means
    // nothing to keep.
    copy.clear();
    FlushListWrites();
    // A list file held from rewriting stays as it is in this run anyway.
    if (m_listWritesHeld)
        return true;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(ListFilePath(), ec);
    // A missing or zero-byte file has nothing worth keeping. Any other error from file_size falls
    // through, leaving the outcome to KeepDatedCopy.
    if (ec == std::errc::no_such_file_or_directory || (!ec && size == 0))
        return true;
    copy =
        KeepDatedCopy(ListFilePath(), kReplacedListMark, std::time(nullptr), kListFileMode, error);
    // Success is judged by the returned path alone.
    return !copy.empty();
}

std::filesystem::path RecordingLibrary::SaveFolderPath() const {
    std::filesystem::path folder = g_settings.Text(kSlotSaveFolder);
    return folder.empty() ? m_startFolder / "gazou" : folder;
}

int RecordingLibrary::AddUnlistedRecordings(
    const std::function<std::string(const std::string& path)>& durationOf) {
    const std::vector<std::filesystem::path> found =
        FindUnlistedRecordings(SaveFolderPath(), m_allModel->Entries());
    if (found.empty())
        return 0;
    std::string names;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Each recording goes in at row 0, so the last path found ends on top; a reference also
        // goes to the top of the reference list, unlike AddReference, which appends.
        RecordingEntry e = MakeRecordingEntry(found[i].string(), "");
        // durationOf may be empty; the duration then stays as MakeRecordingEntry set it.
        if (durationOf)
            e.duration = durationOf(e.path);
        if (e.IsReference())
            m_refModel->InsertEntry(0, e);
        m_allModel->InsertEntry(0, std::move(e));
        // Only the first three names go in the status text: with five found it reads "5 recordings
        // ...: a.avi, b.avi, c.avi, ...".
        if (i < 3)
            names += (i ? ", " : "") + found[i].filename().string();
    }
    if (found.size() > 3)
        names += ", ...";
    // One write for the whole batch, not one per row.
    ListChanged();
    ShowStatus(found.size() == 1
                   ? "A recording missing from the list was added back: " + names
                   : std::to_string(found.size()) +
                         " recordings missing from the list were added back: " + names);
    return static_cast<int>(found.size());
}

int RecordingLibrary::RemoveAbandonedWork() const {
    // The predicate decides from a target name whether a leftover belongs to a recording;
    // RemoveAbandonedCopies applies it in each folder.
    const auto ours = [](std::string_view target) { return IsRecordingFileName(target); };
    const std::filesystem::path root = SaveFolderPath();
    int removed = RemoveAbandonedCopies(root, ours);
    // Recordings filed in subfolders (the rebuild lists them) have their copies made beside them.
    std::error_code ec;
    // Folders that deny access are skipped; any other iteration error ends the walk, keeping the
    // count removed so far.
    for (std::filesystem::recursive_directory_iterator
             it(root, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Symbolic links are not passed on, so nothing is removed through a link to a folder
        // elsewhere. A failed is_directory check counts as not a folder.
        if (!it->is_symlink(typeError) && it->is_directory(typeError))
            removed += RemoveAbandonedCopies(it->path(), ours);
    }
    return removed;
}

void RecordingLibrary::FillIdList(int id) {
    char header[32];
    // The ID is zero-padded to eight digits: 1234 gives "ID : 00001234".
    std::snprintf(header, sizeof header, "ID : %08d", id);
    m_idModel->SetHeader(0, QString::fromLatin1(header));
    const std::string key = IdKey(id);
    std::vector<RecordingEntry> rows;
    const auto& all = m_allModel->Entries();
    // Walks the list of all recordings from its bottom row up, so the ID list runs in the reverse
    // of that order. A row matches when key appears anywhere in its ID.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->id.find(key) != std::string::npos)
            rows.push_back(*it);
    }
    m_idModel->SetEntries(std::move(rows));
}

void RecordingLibrary::AddRecordingEntry(const std::string& path, const std::string& memo) {
    // The lists belong to the user-interface thread; an entry from another thread is queued.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, path, memo] { AddRecordingEntry(path, memo); }, Qt::QueuedConnection);
        return;
    }
    m_allModel->InsertEntry(0, MakeRecordingEntry(path, memo));
    ListChanged();
}

void RecordingLibrary::AddReference(const std::string& path, const std::string& memo) {
    // The reference goes to the end of the reference list but the top of the list of all
    // recordings; it is copied into the first and moved into the second.
    RecordingEntry entry = MakeRecordingEntry(path, memo);
    m_refModel->AppendEntry(entry);
    m_allModel->InsertEntry(0, std::move(entry));
    ListChanged();
}

bool RecordingLibrary::HasVideoFile() const {
    const std::filesystem::path folder = SaveFolderPath();
    std::error_code ec;
    // Looks only in the save folder itself, not its subfolders. A read error ends the scan with
    // false.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statusError;
        if (it->is_directory(statusError))
            continue;
        const std::string name = it->path().filename().string();
        // A hidden file is a copy some work left unfinished, not a recording.
        if (!name.empty() && name.front() != '.' &&
            (name.find(".avi") != std::string::npos || name.find(".wmv") != std::string::npos))
            return true;
    }
    return false;
}

void RecordingLibrary::SortAllList(int column) {
    // Columns past the entry's fields are ignored.
    if (column < 0 || column >= RecordingEntry::kFieldCount)
        return;
    m_sortColumn = column;
    int& toggle = m_sortToggle[static_cast<std::size_t>(column)];
    // Toggle starts at 0, so the first click sorts descending and stores 1. The second sees 1,
    // sorts ascending and stores 0, and so on.
    const bool descending = toggle != 1;
    toggle = descending ? 1 : 0;
    m_allModel->SortByColumn(column, descending);
    // The new order goes to the list file too.
    ListChanged();
}

void RecordingLibrary::SetDuration(const std::string& path, const std::string& duration) {
    bool changed = false;
    // In each of the three lists only the first row with that path is updated; the file is written
    // once if any list had it.
    for (RecordingListModel* model : {m_allModel, m_idModel, m_refModel}) {
        if (const int row = model->FindPath(path); row >= 0) {
            model->SetField(row, RecordingEntry::kDuration, duration);
            changed = true;
        }
    }
    if (changed)
        ListChanged();
}

void RecordingLibrary::FillDurations(
    const std::function<std::string(const std::string& path)>& durationOf) {
    bool changed = false;
    for (int row = 0; row < m_allModel->Count(); ++row) {
        // Only rows still at "0" are measured. durationOf is called without a check, so it must be
        // set.
        if (m_allModel->Entry(row).duration != "0")
            continue;
        const std::string path = m_allModel->Entry(row).path;
        m_allModel->SetField(row, RecordingEntry::kDuration, durationOf(path));
        changed = true;
    }
    if (changed)
        ListChanged();
}
