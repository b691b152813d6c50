// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <string>

#include "video/videoio.h"

// Frames that carry their own index: sixteen black or white blocks, two rows of eight, on
// macroblock boundaries so that a lossy codec keeps them apart. Only the blocks' middles are
// read back, where the codec's ringing does not reach.
namespace IndexedFrames {
inline constexpr int kBits = 16;

inline cv::Rect Block(cv::Size size, int bit) {
    const int side = size.width / 10 / 16 * 16;
    const int top = (size.height / 2 - side) / 16 * 16;
    return {side * (1 + bit % 8), top + side * (bit / 8), side, side};
}

inline void Paint(cv::Mat& frame, int index) {
    frame.setTo(cv::Scalar(128, 96, 64));
    for (int bit = 0; bit < kBits; ++bit)
        frame(Block(frame.size(), bit)).setTo(cv::Scalar::all((index >> bit) & 1 ? 240 : 15));
}

// -1 for a frame that is missing.
inline int Decode(const cv::Mat& frame) {
    if (frame.empty())
        return -1;
    int index = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const cv::Rect block = Block(frame.size(), bit);
        const cv::Rect middle(block.x + block.width / 4, block.y + block.height / 4,
                              block.width / 2, block.height / 2);
        index |= (cv::mean(frame(middle))[0] > 128 ? 1 : 0) << bit;
    }
    return index;
}

// A WMV2 file of count indexed frames written through the program's own writer; a rolling
// gradient in the top band keeps the encoder busy, as a real picture would.
inline bool Write(const std::string& path, cv::Size size, int count, double fps = 30.0) {
    auto writer = NewVideoWriter();
    if (!writer->Open(path, "WMV2", fps, size))
        return false;
    cv::Mat frame(size, CV_8UC3);
    for (int n = 0; n < count; ++n) {
        Paint(frame, n);
        cv::Mat band = frame(cv::Rect(0, 0, size.width, size.height / 8));
        for (int x = 0; x < size.width; x += 8)
            band.colRange(x, std::min(x + 8, size.width)).setTo(cv::Scalar::all((x + 4 * n) % 256));
        writer->Write(frame);
    }
    writer->Release();
    return true;
}
}  // namespace IndexedFrames
