// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

// A BGR frame scaled for the screen by nearest neighbour and turned into the screen's 32-bit
// pixels in one pass: the pixels cv::resize with INTER_NEAREST picks, each as the bytes B, G, R,
// 255 of cv::cvtColor with COLOR_BGR2BGRA (QImage::Format_RGB32 on this little-endian machine).

// Writes the part of the frame scaled to size (a rectangle within size) to out, the place of the
// part's top left pixel, its rows outStride bytes apart. A frame that is not 8-bit BGR, or an
// empty one, writes nothing.
void ScaleNearestToRgb32(const cv::Mat& frame, cv::Size size, const cv::Rect& part,
                         unsigned char* out, std::size_t outStride);
// The whole picture into picture, made 8-bit 4-channel of size (its buffer kept when it fits).
void ScaleNearestToRgb32(const cv::Mat& frame, cv::Size size, cv::Mat& picture);
