// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

// Replaces a file as a whole: the bytes go to a temporary file in the same folder, which is
// flushed to disk and renamed over the target, so a crash or a full disk never leaves half a
// file. Returns an empty text on success, otherwise the reason.
//
// Every temporary file of the program is named by TemporaryPattern: ".<name>.tmp-XXXXXX" beside
// the target. The leading dot keeps it out of sight, and no such name can ever pass for a
// recording (8 + 14 digits and ".wmv"), so a crash mid-write never leaves a file that the save
// folder's scan would list.
std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                std::filesystem::perms mode);

// The mkstemp pattern of a temporary file for target (see above).
std::filesystem::path TemporaryPattern(const std::filesystem::path& target);

// The name of the target whose temporary file entryName (no folder) is, or "" when it is none.
// A writer that picks its format by the extension gets the target's extension once more at the
// end (".<name>.wmv.tmp-XXXXXX.wmv"): that is the target's temporary file too.
std::string TemporaryTargetName(std::string_view entryName);

// Clears what a crash during WriteFileAtomically left beside target; call it at start, before
// anything writes target. Our own ".<name>.tmp-XXXXXX" files are deleted; the "<name>.XXXXXX"
// of earlier versions could also be somebody's copy ("<name>.backup"), so those go to the trash.
// Returns the number of files cleared.
int RemoveStaleTemporaries(const std::filesystem::path& target);

// Copies a file that is about to be replaced to "<name><mark>YYYYMMDD-hhmmss" beside it (the
// local time given, mark such as ".replaced-"), with the given rights, so nothing is lost. When an
// identical copy with the same mark is there already it is reused. Returns the copy's path, or
// an empty path with the reason in error.
std::filesystem::path KeepDatedCopy(const std::filesystem::path& file, std::string_view mark,
                                    std::time_t now, std::filesystem::perms mode,
                                    std::string& error);

// KeepDatedCopy as "<name>.unreadable-YYYYMMDD-hhmmss", for a file about to be rewritten without
// some of its text.
std::filesystem::path KeepUnreadableCopy(const std::filesystem::path& file, std::time_t now,
                                         std::filesystem::perms mode, std::string& error);

// A file of which lines could not be read as they are, before it is written again: it is copied
// aside (KeepUnreadableCopy) and the operator is told, naming the copy. effect says what became
// of those lines in the program; verb is what would have happened to the file ("rewritten",
// "saved"). False when no copy could be made: the file must then not be written in this run.
bool KeepDamagedFileAside(const std::filesystem::path& file, int lines, std::filesystem::perms mode,
                          const std::string& effect, const std::string& verb);

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// Moves a file to the desktop's trash, from where it can be restored; "" or the reason.
std::string MoveToTrash(const std::filesystem::path& file);

// True when path names a regular file that is there (an empty path names none).
bool IsExistingFile(const std::string& path);
