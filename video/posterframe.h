#pragma once

#include <opencv2/core.hpp>

#include <string>

// The frame a recording is shown by before it plays, and its frame count (0 when the file
// cannot be read; frame is then left empty). fps, when given, gets the rate the file tells (0
// when it tells none).
int ReadPosterFrame(const std::string& path, cv::Mat& frame, double* fps = nullptr);
