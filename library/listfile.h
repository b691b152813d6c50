// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/recordingentry.h"

inline constexpr char kListFileName[] = "Kiravo_list.txt";
inline constexpr std::string_view kListSeparator = "<tmo>";
// Patient IDs and memos: readable by its owner only, like the settings file.
inline constexpr std::filesystem::perms kListFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
// The mark of the dated copy a list file leaves beside it when something replaces it as a whole
// (a rebuild, another save folder): "Kiravo_list.txt.replaced-YYYYMMDD-hhmmss".
inline constexpr char kReplacedListMark[] = ".replaced-";
// A field is written with at most this many bytes.
inline constexpr std::size_t kListFieldBytes = 299;

struct ListFileContent {
    int lineCount = 0;                    // every line read, skipped lines included
    std::vector<RecordingEntry> entries;  // the accepted lines in file order (oldest first)
    // Lines whose text the next write would not give back: left out (no five fields, a cut
    // last line) or changed in reading (broken bytes, a field over the byte limit, a separator
    // inside the path). The file must be kept aside before it is rewritten.
    int alteredLines = 0;
    int cp932Lines = 0;  // lines of the Windows edition, read as code page 932
};

// Splits the bytes of a list file into entries, line by line of any length. Each line is UTF-8
// or, when it is not, code page 932 (see LineDecoder). An entry is a line with at least four
// separators; the last line may lack its line feed when its path ends like a video file (".wmv"
// or ".avi"), since a write cut short rarely stops exactly there.
ListFileContent ParseListText(std::string_view bytes);

// One version of a file: a write in place or a replacement (a rename onto it) changes it.
struct FileStamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = -1;
    long long modifiedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at path; false when there is none.
bool StampOfFile(const std::filesystem::path& path, FileStamp& stamp);

// Reads a list file with ParseListText. False when it can't be read; out is then left empty.
// stamp, when given, gets the version that was read.
bool ReadListFile(const std::filesystem::path& path, ListFileContent& out,
                  FileStamp* stamp = nullptr);

// The lines of a list file for the rows of the list of all recordings given top row first: the
// bottom row is written first, so an unsorted list runs from the oldest to the newest entry.
std::string SerializeListRows(const std::vector<RecordingEntry>& rowsTopFirst);

// Replaces the list file with bytes of SerializeListRows; an empty text on success, otherwise
// the reason.
std::string WriteListBytes(const std::filesystem::path& path, std::string_view bytes);

// Replaces the list file as a whole; an empty text on success, otherwise the reason. A failed
// write leaves the old file untouched.
std::string WriteListFile(const std::filesystem::path& path,
                          const std::vector<RecordingEntry>& rowsTopFirst);

// Reads a recording's file name (no folder) "IIIIIIIIYYYYMMDDhhmmss.ext" into
// "%08d %04d-%02d-%02d %02d:%02d" and returns the ID. A name shorter than 5 bytes or holding a
// backslash gives -1 and leaves out unchanged; values that are not there read as 0.
int ParseVideoName(std::string_view name, std::string& out);

// The file name of a path: the part after the last '/', cut to 49 bytes.
std::string VideoFileName(std::string_view path);

// The entry of a new recording: ID and time from the file name, duration "0".
RecordingEntry MakeRecordingEntry(std::string_view path, std::string_view memo);

// True for a path that can be a video: 20 to 300 characters holding ".avi" or ".wmv".
bool IsVideoPath(std::string_view path);

// True when the file of path is a reference: its name, 26 characters before the end of the path,
// begins with the 9 of the references' IDs.
bool IsReferencePath(std::string_view path);

// True for the name (no folder) of a recording as the recorder makes it: an 8-digit ID, the
// 14-digit local start time and ".wmv", 26 characters.
bool IsRecordingFileName(std::string_view name);

// Where an ID change moves the recording at path: the same folder and start time under the
// eight-digit newId. "" when the file's name is not a recording's or newId has more than eight
// digits (or is negative).
std::string PathWithNewId(std::string_view path, int newId);

// True for the name (no folder) of a video file of the recordings' scheme as the list rebuild and
// the backup take it: 26 characters holding ".avi" or ".wmv" (lower case).
bool IsVideoFileName(std::string_view name);

// The recordings in folder (not its subfolders) that no entry names, oldest start time first.
// An entry names a recording when its path ends with the recording's file name, so the same
// folder written another way ("//", a trailing "/", a link) still counts.
std::vector<std::filesystem::path> FindUnlistedRecordings(
    const std::filesystem::path& folder, const std::vector<RecordingEntry>& entries);

// The key FillIdList looks for in the ID column.
std::string IdKey(int id);
