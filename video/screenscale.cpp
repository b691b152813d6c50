// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/screenscale.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the screen's pixels are written as little-endian 32-bit words");

void ScaleNearestToRgb32(const cv::Mat& frame, cv::Size size, const cv::Rect& part,
                         unsigned char* out, std::size_t outStride) {
    if (frame.empty() || frame.type() != CV_8UC3 || size.width <= 0 || size.height <= 0 ||
        part.width <= 0 || part.height <= 0 || part.x < 0 || part.y < 0 ||
        part.x + part.width > size.width || part.y + part.height > size.height)
        return;
    // The source positions as cv::resize takes them for INTER_NEAREST (its own arithmetic, so
    // that every pixel is the one it would pick).
    const double ifx = 1.0 / (static_cast<double>(size.width) / frame.cols);
    const double ify = 1.0 / (static_cast<double>(size.height) / frame.rows);
    std::vector<int> offsets(static_cast<std::size_t>(part.width));
    for (int x = 0; x < part.width; ++x)
        offsets[static_cast<std::size_t>(x)] =
            std::min(cvFloor((part.x + x) * ifx), frame.cols - 1) * 3;
    // A pixel is read as a 32-bit word, one byte past its own; the columns whose word would
    // reach past the row are read byte by byte.
    const int rowBytes = frame.cols * 3;
    int wordColumns = part.width;
    while (wordColumns > 0 && offsets[static_cast<std::size_t>(wordColumns) - 1] + 4 > rowBytes)
        --wordColumns;
    const std::size_t outBytes = static_cast<std::size_t>(part.width) * 4;
    int lastRow = -1;
    const unsigned char* lastOut = nullptr;
    for (int y = 0; y < part.height; ++y) {
        unsigned char* line = out + static_cast<std::size_t>(y) * outStride;
        const int sy = std::min(cvFloor((part.y + y) * ify), frame.rows - 1);
        if (sy == lastRow) {
            // A row shown twice (an enlarged frame) is the row above again.
            std::memcpy(line, lastOut, outBytes);
            continue;
        }
        const unsigned char* source = frame.ptr<unsigned char>(sy);
        for (int x = 0; x < wordColumns; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, source + offsets[static_cast<std::size_t>(x)], 4);
            pixel |= 0xFF000000u;
            std::memcpy(line + 4 * x, &pixel, 4);
        }
        for (int x = wordColumns; x < part.width; ++x) {
            const unsigned char* p = source + offsets[static_cast<std::size_t>(x)];
            const std::uint32_t pixel = 0xFF000000u | static_cast<std::uint32_t>(p[2]) << 16 |
                                        static_cast<std::uint32_t>(p[1]) << 8 | p[0];
            std::memcpy(line + 4 * x, &pixel, 4);
        }
        lastRow = sy;
        lastOut = line;
    }
}

void ScaleNearestToRgb32(const cv::Mat& frame, cv::Size size, cv::Mat& picture) {
    if (frame.empty() || frame.type() != CV_8UC3 || size.width <= 0 || size.height <= 0) {
        picture.release();
        return;
    }
    picture.create(size, CV_8UC4);
    ScaleNearestToRgb32(frame, size, cv::Rect(0, 0, size.width, size.height), picture.data,
                        picture.step[0]);
}
