// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <string>

// Why a recording shows no poster.
enum class PosterProblem { None, Missing, NotAVideo, NoFrames };

// The frame a recording is shown by before it plays, and its frame count (0 when the file
// cannot be read; frame is then left empty). fps, when given, gets the rate the file tells (0
// when it tells none); problem, why there is no frame.
int ReadPosterFrame(const std::string& path, cv::Mat& frame, double* fps = nullptr,
                    PosterProblem* problem = nullptr);

// The operator's message for a recording that shows no poster, naming it; "" for None.
std::string PosterProblemText(const std::string& path, PosterProblem problem);
