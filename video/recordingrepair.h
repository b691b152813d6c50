// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A recording whose program ended without closing it (a crash, a power cut, kill -9) keeps its
// frames up to the last second, but its header still says it holds none, so players can't tell
// its length or seek in it.

// True when the file at path is such a recording: an ASF file whose header counts no data
// packets while packets follow it.
bool IsUnfinishedRecording(const std::string& path);

// The points of a repair in place after which the file is on the disk as they say; a repair cut
// short after any of them (or between them) is undone by RestoreInterruptedRepairs.
enum class RepairStep {
    UndoSaved,      // the undo record is on the disk, the recording untouched
    HeaderWritten,  // the new header is written, a part of a packet at the end still there
    Patched,        // the recording is whole and on the disk, the undo record still there
};

// Mends the recording in place: its header gets the true length and packet count, and a part
// of a packet at its end (the writer was cut off in the middle of one) is cut off. What it
// changes is first saved in an undo record beside it (RepairUndoPath), deleted once the
// recording is on the disk. A file laid out otherwise than the writer lays it out is written
// anew instead, into a temporary file beside it which takes its place only when complete and
// on the disk (the old file goes to the trash). "" or the reason (the file is then as it was);
// frames gets the number of frames kept. goOn, for tests, is asked after each step and ends the
// repair there, as a crash would, when it says no.
std::string RepairRecording(const std::string& path, long long& frames,
                            const std::function<bool(RepairStep)>& goOn = nullptr);

// Times the frames of a finished recording anew at fps (the rate its camera turned out to
// deliver), so that it plays in real time: written anew into a temporary file beside it, which
// takes its place only when complete and on the disk (the old file goes to the trash). "" or
// the reason (the file is then as it was); frames gets the number of frames.
std::string RetimeRecording(const std::string& path, double fps, long long& frames);

// The hidden file beside a recording that holds what its repair changes, until it is done.
std::filesystem::path RepairUndoPath(const std::filesystem::path& recording);

// Puts back every recording of folder whose repair in place was cut short, as its writer left
// it (unfinished, to be repaired again), from its undo record. Call at start, before anything
// reads the recordings. Returns the recordings put back; errors gets a line for each undo
// record that could not be used (the record and the recording are then left as they are).
std::vector<std::filesystem::path> RestoreInterruptedRepairs(const std::filesystem::path& folder,
                                                             std::vector<std::string>& errors);
