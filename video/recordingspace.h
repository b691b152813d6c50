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
