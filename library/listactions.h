// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <string>

class FileJobQueue;
class RecordingLibrary;

// The commands of the lists' context menus.
namespace cmd {
inline constexpr int kRefMemo = 32771;      // menu 147 "メモの編集"
inline constexpr int kRefDelete = 32772;    // menu 147 "削除(&D)"
inline constexpr int kRefSaveAs = 32773;    // menu 147 "別名で保存"
inline constexpr int kIdDelete = 32776;     // menu 148 "削除(&D)"
inline constexpr int kIdSaveAs = 32777;     // menu 148 "別名で保存"
inline constexpr int kAllMemo = 32779;      // menu 149 "メモの編集"
inline constexpr int kAllErase = 32781;     // menu 149 "削除(&D)"
inline constexpr int kAllSaveAs = 32782;    // menu 149 "別名で保存"
inline constexpr int kAllChangeId = 32783;  // menu 149 "ID変更"
inline constexpr int kIdChangeId = 32784;   // menu 148 "ID変更"
inline constexpr int kRefMemoLine = 32898;  // menu 147: the reference's memo, no action
inline constexpr int kIdReport = 32922;     // menu 148: the report of the selected recordings
inline constexpr int kAllReport = 32923;    // menu 149: the same
}  // namespace cmd

inline constexpr char kNoFileSelectedText[] = "ファイルが選択されてません";
inline constexpr char kEraseQuestionText[] = "Erase the selected file. OK?";
inline constexpr char kMemoTooLongText[] = "too many characters ! <80";
inline constexpr char kMemoSeparatorText[] =
    "A memo cannot hold \"<tmo>\" or a line break: it would break the list file.";
inline constexpr char kSaveOverItselfText[] = "A file cannot be saved as a copy over itself.";
inline constexpr char kSameLengthText[] = "same length, no change !";
inline constexpr char kNoFileOrReferenceText[] =
    "ファイルが選択されてないか、参照映像ファイルは変更できません";
inline constexpr char kNotARecordingToChangeText[] =
    "This file's name is not that of a recording (8-digit ID, 14-digit start time, \".wmv\"): "
    "it cannot be changed here.";
inline constexpr char kNotARecordingToEraseSuffix[] =
    "\nThis file's name is not that of a recording (8-digit ID, 14-digit start time, \".wmv\"): "
    "it is not deleted.";
inline constexpr char kSameIdText[] = "The new ID is the recording's own ID: nothing changed.";
inline constexpr char kIdNotForPatientsText[] =
    "This ID cannot be given to a recording: 0 is no patient, and the IDs from 90000000 on are "
    "kept for reference videos.";
inline constexpr char kTargetExistsSuffix[] =
    " exists already (a recording of that ID with the same start time): nothing changed.";

// The Delete key's question, naming the file it erases.
std::string EraseQuestion(const std::string& path);

// The most a memo keeps (the list file's field), cut on a character boundary.
inline constexpr std::size_t kMemoMaxBytes = 299;
// The most a reference's memo may take in code page 932 bytes when edited in review.
inline constexpr std::size_t kReferenceMemoMaxBytes = 80;

// What the operator does with the files of the lists: which file the list of all recordings
// names, taking a file's rows out of the lists, erasing it to the trash, saving a copy of it
// and its memo. Rows are found by their whole path. UI thread.
class ListActions : public QObject {
    Q_OBJECT

public:
    ListActions(RecordingLibrary& library, FileJobQueue& jobs, QObject* parent = nullptr);

    // The file of the row last selected in the list of all recordings; kept when the selection
    // goes away, cleared when the file is erased.
    std::string m_allListPath;

    // Takes the rows of path out of the three lists (the list file follows).
    void RemoveListEntries(const std::string& path);
    // Moves the file to the trash; false after the message "%s can't be found." or
    // "%s can't be deleted.".
    static bool RecycleFile(const std::string& path);
    // The file to the trash, and only once it is there its rows out of the lists; false (the
    // rows kept, the message shown) when it could not be moved. Only a file named as the
    // recordings are is erased: a list file edited by hand may name any file.
    bool EraseFile(const std::string& path);

    // The memo the lists show for path ("" when it is not listed).
    std::string MemoOf(const std::string& path) const;
    // Why a memo typed for a file cannot be kept ("" when it can): a field separator or a line
    // break; for a reference edited in review, more than 80 bytes of code page 932.
    static std::string MemoProblem(const std::string& memo, bool referenceInReview);
    // Sets the memo of path (cut to 299 bytes) in the list of all recordings and the
    // references, and has it written into the file's tag after the work queued before (only a
    // file named as the recordings are is written to); done, when given, hears whether the tag
    // was written.
    void SetMemo(const std::string& path, const std::string& memo,
                 std::function<void(bool written)> done = {});

    // Copies source to destination on the file queue: through a temporary name, replacing a
    // file there only once the copy is whole. done hears "" or the reason.
    void SaveCopy(const std::string& source, const std::string& destination,
                  std::function<void(const std::string& error)> done);

private:
    RecordingLibrary& m_library;
    FileJobQueue& m_jobs;
};
