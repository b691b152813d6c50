// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/diskspace.h"

// Kept free on the disk of the save folder: a recording does not start, and a running one ends,
// when less would be left. The system and the list file live there too.
inline constexpr std::uint64_t kRecordingReserveBytes = 200 * kMegabyte;

// How many of the newest recordings in the save folder give the bit rate of the next one.
inline constexpr std::size_t kMeasuredRecordings = 3;

// A recording already made: its size, its length and its pixels a second (width x height x
// frame rate; 0 when not known, taken as those of the next recording).
struct RecordingSample {
    std::uint64_t bytes = 0;
    double seconds = 0;
    double pixelRate = 0;
};

// What the longest recording allowed takes on the disk.
struct RecordingNeed {
    std::uint64_t bytesPerSecond = 0;
    bool measured = false;    // the rate of recordings made, not the default for the size and rate
    double seconds = 0;       // the longest recording: the frames the frame limit lets be written
    std::uint64_t bytes = 0;  // that long at that rate, with a margin, plus the reserve
};

// The room a recording of at most frameLimit passes at width x height and fps needs. The bit rate
// is that of the recent recordings (their bytes over their seconds, scaled to this size and rate
// when theirs differ) when there are any, otherwise the WMV2 encoder's own rate for the size and
// rate.
RecordingNeed EstimateRecordingNeed(const std::vector<RecordingSample>& recent, int width,
                                    int height, int fps, int frameLimit);

// The newest recordings in folder by the start time in their names, newest first, at most count.
std::vector<std::filesystem::path> NewestRecordings(const std::filesystem::path& folder,
                                                    std::size_t count);

// The size, length and picture size of each file that reads as a video with frames (through the
// video module, which decodes its first frame).
std::vector<RecordingSample> MeasureRecordings(const std::vector<std::filesystem::path>& files);

// Whether the save folder has room for the longest recording allowed: "" or the operator's
// message. A folder whose disk cannot be asked is left to the recording itself to report.
std::string RecordingRoomProblem(const std::filesystem::path& saveFolder, int width, int height,
                                 int fps, int frameLimit);

// A recording's file is ended while at least this much is still free on its disk (with two
// seconds at its rate), and is not begun with less.
inline constexpr std::uint64_t kMinRoomBytes = 1024 * 1024;

// The folder of the file at path ("." for a bare name).
std::string FolderOfFile(const std::string& path);

// Whether the disk of the file at path still has room for it to go on: empty, or the reason to
// stop ("No space left on device", or why the disk cannot be asked). reserveBytes must stay free.
std::string RoomLeftProblem(const std::string& path, std::uint64_t reserveBytes);

// The reason a file is not begun, or is ended, when its disk has come down to the reserve.
std::string BelowReserveText(std::uint64_t freeBytes, std::uint64_t reserveBytes);

// Whether a recording's file can be begun at path: empty, or the reason (missing or read-only
// folder, full disk, the disk below reserveBytes). The checks of FrameWriterQueue::Open.
std::string FileCreationProblem(const std::string& path, std::uint64_t reserveBytes);

// Checks that a file can be created at path and that the disk takes data, by creating it and
// writing a little. Returns an empty text, or the reason. An existing file is never touched
// (that is a reason too); the probe file is removed.
std::string ProbeFileCreation(const std::string& path);
