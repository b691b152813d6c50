// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil tracker on arbitrary pictures: the first bytes choose the size (16..80 a side), the
// channels and a previous result to track from, the rest are the pixels (repeated). Whatever the
// picture, the result has one or two eyes, finite numbers, and a confidence within 0..1.

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "analysis/pupiltracker.h"

namespace {
void Check(const PupilFrameResult& r) {
    if (r.eyes.empty() || r.eyes.size() > 2)
        std::abort();
    for (const PupilObservation& e : r.eyes) {
        if (!(e.confidence >= 0 && e.confidence <= 1))
            std::abort();
        if (e.visible && (!std::isfinite(e.centre.x) || !std::isfinite(e.centre.y) ||
                          !std::isfinite(e.diameter) || e.diameter <= 0))
            std::abort();
        if (!(e.irisDiameter >= 0 && std::isfinite(e.irisDiameter)) ||
            (!e.visible && e.irisDiameter != 0))
            std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    const int width = 16 + data[0] % 65;
    const int height = 16 + data[1] % 65;
    const int channels = data[2] % 2 ? 3 : 1;
    cv::Mat picture(height, width, CV_8UC(channels));
    const std::size_t pixels = size - 8;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        auto* row = picture.ptr<std::uint8_t>(y);
        for (int x = 0; x < width * channels; ++x)
            row[x] = pixels ? data[8 + (at++ % pixels)] : 0;
    }
    // A previous result anywhere, even outside the picture or of an absurd size.
    PupilFrameResult previous;
    previous.eyes.resize(data[3] % 2 ? 2 : 1);
    for (std::size_t i = 0; i < previous.eyes.size(); ++i) {
        PupilObservation& e = previous.eyes[i];
        e.visible = data[4] & (1u << i);
        e.centre = {static_cast<double>(static_cast<std::int8_t>(data[5])) + width / 2.0,
                    static_cast<double>(static_cast<std::int8_t>(data[6])) + height / 2.0};
        e.diameter = data[7] / 2.0;
        e.lastDiameter = data[7];
        e.confidence = 1;
    }
    const PupilFrameResult first = FindPupils(picture, nullptr);
    Check(first);
    Check(FindPupils(picture, &first));
    Check(FindPupils(picture, &previous));
    return 0;
}
