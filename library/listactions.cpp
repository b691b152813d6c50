// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/listactions.h"

#include <filesystem>

#include "library/listfile.h"
#include "library/memotags.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "platform/atomicfile.h"
#include "platform/filecopy.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "platform/textcodec.h"

std::string EraseQuestion(const std::string& path) {
    return std::string(kEraseQuestionText) + "\n" + path;
}

ListActions::ListActions(RecordingLibrary& library, FileJobQueue& jobs, QObject* parent)
    : QObject(parent), m_library(library), m_jobs(jobs) {}

// FindPath is called again until it finds nothing, so every duplicate row of the path goes.
// ListChanged is called once at the end, and only when the list of all recordings lost a row.
void ListActions::RemoveListEntries(const std::string& path) {
    bool changed = false;
    for (RecordingListModel* list :
         {m_library.AllList(), m_library.IdList(), m_library.RefList()}) {
        for (int row; (row = list->FindPath(path)) >= 0;) {
            list->RemoveEntry(row);
            changed = changed || list == m_library.AllList();
        }
    }
    if (changed)
        m_library.ListChanged();
}

bool ListActions::RecycleFile(const std::string& path) {
    std::error_code ec;
    // Existence is checked first so that a missing file gets its own message instead of the
    // deletion message.
    if (!std::filesystem::exists(path, ec)) {
        ShowMessage(path + " can't be found.");
        return false;
    }
    // A non-empty result from MoveToTrash is taken as the failure text; the file is then kept.
    if (!MoveToTrash(path).empty()) {
        ShowMessage(path + " can't be deleted.");
        return false;
    }
    return true;
}

bool ListActions::EraseFile(const std::string& path) {
    // The order matters: name check, then the trash, then the rows. A file that stays on disk
    // keeps its rows.
    if (!IsRecordingFileName(VideoFileName(path))) {
        ShowMessage(path + kNotARecordingToEraseSuffix);
        return false;
    }
    if (!RecycleFile(path))
        return false;
    RemoveListEntries(path);
    if (m_allListPath == path)
        m_allListPath.clear();
    return true;
}

std::string ListActions::MemoOf(const std::string& path) const {
    // The list of all recordings is searched before the references, so its memo wins when both
    // list the path.
    if (const int row = m_library.AllList()->FindPath(path); row >= 0)
        return m_library.AllList()->Entry(row).memo;
    if (const int row = m_library.RefList()->FindPath(path); row >= 0)
        return m_library.RefList()->Entry(row).memo;
    return {};
}

std::string ListActions::MemoProblem(const std::string& memo, bool referenceInReview) {
    // The separator and line-break check comes before the length check, and the code page 932
    // length is counted only for a reference in review.
    if (memo.find("<tmo>") != std::string::npos || memo.find_first_of("\r\n") != std::string::npos)
        return kMemoSeparatorText;
    if (referenceInReview && Cp932Length(memo) > kReferenceMemoMaxBytes)
        return kMemoTooLongText;
    return {};
}

void ListActions::SetMemo(const std::string& path, const std::string& memo,
                          std::function<void(bool)> done) {
    // The memo is cut once, so the lists and the tag hold the same text.
    const std::string kept(CutUtf8(memo, kMemoMaxBytes));
    if (const int row = m_library.AllList()->FindPath(path); row >= 0) {
        m_library.AllList()->SetField(row, RecordingEntry::kMemo, kept);
        m_library.ListChanged();
    }
    // The references' row is changed without ListChanged, which is called only for the list of all
    // recordings.
    if (const int row = m_library.RefList()->FindPath(path); row >= 0)
        m_library.RefList()->SetField(row, RecordingEntry::kMemo, kept);
    // The tag write rewrites the file: it waits for the copies queued before it. A failure has
    // shown its message; the lists keep the memo.
    // A list file edited by hand may name any file: only a recording gets the tag.
    const bool recording = IsRecordingFileName(VideoFileName(path));
    // The job runs later, so it holds its own copies of path and memo. done receives only whether
    // the error text is empty.
    m_jobs.Post(
        [path, kept, recording](const std::atomic<bool>&) {
            if (!recording)
                return std::string("not a recording");
            return WriteMemoTag(path, kept) ? std::string() : std::string("not written");
        },
        [done = std::move(done)](const std::string& error) {
            if (done)
                done(error.empty());
        });
}

void ListActions::SaveCopy(const std::string& source, const std::string& destination,
                           std::function<void(const std::string&)> done) {
    m_jobs.Post(
        [source, destination](const std::atomic<bool>& cancel) {
            // The queue's cancel flag is passed through, so a cancelled copy can stop.
            return CopyFileAtomically(source, destination, true, {}, &cancel);
        },
        std::move(done));
}
