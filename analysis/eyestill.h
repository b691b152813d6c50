// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>

#include "analysis/analysisresult.h"

// A picture of the eyes to print beside a recording's trace: the first frame within the first
// second in which every eye's pupil was found, or the first frame.
int StillFrameIndex(const AnalysisResult& result);

// Frame index of the recording (read from its start: the frames asked for are near it), as the
// file gives it (colour or grey); empty when the file cannot be read that far. The video module
// must be loaded.
cv::Mat ReadStillFrame(const std::filesystem::path& recording, int index);
