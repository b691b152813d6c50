#pragma once

#include <array>

#include "library/recordingentry.h"

// Per column of the list of all recordings: 1 when its last sort was descending. Kept for the
// run; UI thread only.
extern std::array<int, RecordingEntry::kFieldCount> g_sortToggle;
