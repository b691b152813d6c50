// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysisresult.h"
#include "analysis/pupiltracker.h"

// The command line "kiravo-eyetrace [--csv FILE] [--beats FILE] [--summary] VIDEO": the pupils
// of every frame of a video file, the nystagmus beats and a summary, for batch work.

struct EyeTraceArgs {
    std::string csvPath;
    std::string beatsPath;
    bool summary = false;
    std::string video;
};

// False with the reason for arguments that do not make a command ("--help" gives false and an
// empty reason).
bool ParseEyeTraceArgs(const std::vector<std::string>& args, EyeTraceArgs& parsed,
                       std::string& error);

// The tracker's result for every frame of a video file, decoded on one thread and tracked on the
// calling one. progress (may be empty) is told the frames done and the frames expected (0 when
// unknown). False with the reason when the file cannot be read or gave no frame.
struct TrackedVideo {
    std::vector<PupilFrameResult> frames;
    double fps = 0;
    int width = 0;
    int height = 0;
    std::string warning;  // a damaged part the decoder passed over
};
bool TrackVideoFile(const std::string& path, const PupilTrackerOptions& options,
                    const std::function<void(long long, long long)>& progress,
                    TrackedVideo& tracked, std::string& error);

// The output formats (C locale numbers). The frame table: one row per frame and eye.
void WriteFramesCsv(std::FILE* out, const AnalysisResult& result);
// One row per beat, eye by eye, in time order; directions in picture terms.
void WriteBeatsCsv(std::FILE* out, const AnalysisResult& result);
// One JSON object, with a newline.
std::string SummaryJson(const AnalysisResult& result);

// The whole command: 0 when done, 1 when an output file could not be written, 2 for a video that
// cannot be read or arguments that make no command.
int RunEyeTrace(int argc, char** argv, std::FILE* out, std::FILE* err);
