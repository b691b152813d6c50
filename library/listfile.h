#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/recordingentry.h"

inline constexpr char kListFileName[] = "Kiravo_list.txt";
inline constexpr std::string_view kListSeparator = "<tmo>";
// The reader takes a line in pieces of at most this many bytes; each piece counts as a line.
inline constexpr std::size_t kListPieceBytes = 499;
// A field is written with at most this many bytes.
inline constexpr std::size_t kListFieldBytes = 299;

struct ListFileContent {
    int lineCount = 0;                    // every line read, skipped lines included
    std::vector<RecordingEntry> entries;  // the accepted lines in file order (oldest first)
};

// Splits the text of a list file into entries. Only a line holding at least four separators
// and ending with a line feed is an entry; every other line is counted and skipped, so a half
// written last line or a cut long line never yields an entry with a broken path.
ListFileContent ParseListText(std::string_view utf8Text);

// Reads a list file (UTF-8, or code page 932 from the Windows edition). False when it can't be
// read; out is then left empty.
bool ReadListFile(const std::filesystem::path& path, ListFileContent& out);

// The lines of a list file for the rows of the list of all recordings given top row first: the
// bottom row is written first, so an unsorted list runs from the oldest to the newest entry.
std::string SerializeListRows(const std::vector<RecordingEntry>& rowsTopFirst);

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

// The key FillIdList looks for in the ID column.
std::string IdKey(int id);
