#pragma once

#include <string>

// A recording whose program ended without closing it (a crash, a power cut, kill -9) keeps its
// frames up to the last second, but its header still says it holds none, so players can't tell
// its length or seek in it.

// True when the file at path is such a recording: an ASF file whose header counts no data
// packets while packets follow it.
bool IsUnfinishedRecording(const std::string& path);

// Writes the recording's frames anew, with a complete header, into a temporary file beside it,
// which takes its place only when complete and on the disk; the old file goes to the trash. ""
// or the reason (the file is then as it was); frames gets the number of frames kept.
std::string RepairRecording(const std::string& path, long long& frames);
