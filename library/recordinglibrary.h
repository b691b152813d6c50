// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "library/listfile.h"
#include "library/recordingentry.h"

class ListFileWriter;
class RecordingListModel;

// The recording list: the three models behind the list views (all recordings, the current
// patient's, the references) and the list file they are kept in. Every change writes the file
// again on a writer thread of its own, joined when the library goes. UI thread only, except
// AddRecordingEntry, which a worker may call.
class RecordingLibrary : public QObject {
    Q_OBJECT

public:
    // The list file lives in startFolder (the program's start folder).
    explicit RecordingLibrary(std::filesystem::path startFolder, QObject* parent = nullptr);
    ~RecordingLibrary() override;

    void SetStartFolder(std::filesystem::path folder) { m_startFolder = std::move(folder); }
    const std::filesystem::path& StartFolder() const { return m_startFolder; }
    std::filesystem::path ListFilePath() const;
    // "SaveFolder:", or "gazou" in the start folder when it is empty.
    std::filesystem::path SaveFolderPath() const;

    RecordingListModel* AllList() const { return m_allModel; }
    RecordingListModel* IdList() const { return m_idModel; }
    RecordingListModel* RefList() const { return m_refModel; }

    // Reads the list file into the lists; -1 when there is none. Lines it can't give back as
    // they were are kept in a copy of the file beside it, named in a message.
    int LoadListFile();
    // Starts reading the list file on a thread of its own while the window is built; the next
    // LoadListFile takes what it read if the file is still the version it read.
    void PrefetchListFile();
    // Writes the list file now (after any background write); false, after the message
    // "list_text open err" with the file and the reason, when it could not be written.
    bool SaveListFile();
    // Every change to the list of all recordings calls this: the list file follows on the writer
    // thread, so a crash loses nothing already listed.
    void ListChanged();
    // True when the list file is not to be rewritten in this run (it could not be read, or had
    // lines it could not keep and no copy of it could be made).
    bool WritesHeld() const { return m_listWritesHeld; }
    // Waits for the background write of the list file (before the file is read or replaced).
    void FlushListWrites();
    // Before the list is replaced as a whole (another save folder): the list file as it is goes
    // beside it as "Kiravo_list.txt.replaced-YYYYMMDD-hhmmss", its path in copy (empty when there
    // was nothing to keep). False, with the reason in error, when no copy could be made.
    bool KeepListAside(std::filesystem::path& copy, std::string& error);
    // Adds the recordings in the save folder that the list does not name (left by a run that
    // ended without writing its list), newest on top, with their lengths from durationOf, and
    // says so in the status line. Returns how many were added.
    int AddUnlistedRecordings(
        const std::function<std::string(const std::string& path)>& durationOf);
    // Removes what interrupted work left in the save folder and its subfolders: the hidden
    // temporary files of a trim, an ID change, a memo or a reference copy that a killed run never
    // finished (names made for a recording's only; one that a live process still writes holds its
    // lock and stays). Call at start. Returns how many were removed.
    int RemoveAbandonedWork() const;
    // The current patient's list: the rows of the ID, oldest first, under "ID : %08d".
    void FillIdList(int id);
    // A new recording at the top of the list of all recordings. A worker's call is queued.
    void AddRecordingEntry(const std::string& path, const std::string& memo);
    // A reference copy: appended to the references and put at the top of the list of all
    // recordings, with memo (its length not yet measured).
    void AddReference(const std::string& path, const std::string& memo);
    // Fills the duration of every row of the list of all recordings still showing "0" (a
    // recording listed as it ended) with durationOf its file.
    void FillDurations(const std::function<std::string(const std::string& path)>& durationOf);
    // The length of the recording at path as it is now (timed anew), in every list that has it.
    void SetDuration(const std::string& path, const std::string& duration);
    // True when the save folder holds video files (offer to rebuild a missing list).
    bool HasVideoFile() const;
    // Column click on the list of all recordings: the first click on a column sorts it
    // descending, the next ascending, each column keeping its own toggle.
    void SortAllList(int column);
    int SortColumn() const { return m_sortColumn; }

private:
    // A list file read and put in the order of the list of all recordings (top row first).
    struct ReadList {
        std::filesystem::path file;
        bool read = false;
        FileStamp stamp;
        ListFileContent content;  // its entries top row first
        std::vector<RecordingEntry> references;
    };
    static ReadList ReadRows(std::filesystem::path file);

    std::filesystem::path m_startFolder;
    // The list file being read by PrefetchListFile's thread; taken (and joined) by LoadListFile
    // or the destructor. UI thread only.
    std::future<ReadList> m_prefetch;
    RecordingListModel* m_allModel = nullptr;
    RecordingListModel* m_idModel = nullptr;
    RecordingListModel* m_refModel = nullptr;
    std::unique_ptr<ListFileWriter> m_listWriter;  // created by the first change of the list
    // The list file had lines it could not keep and no copy of it could be made: it is not
    // rewritten in this run.
    bool m_listWritesHeld = false;
    int m_sortColumn = 0;  // the column last clicked
    // Per column of the list of all recordings: 1 when its last sort was descending. Kept for
    // the run; UI thread only.
    std::array<int, RecordingEntry::kFieldCount> m_sortToggle{};
};
