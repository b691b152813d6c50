// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/eyestill.h"

#include <algorithm>
#include <cmath>

#include "video/videoio.h"

int StillFrameIndex(const AnalysisResult& result) {
    // Searches the first second only: the rounded fps (30 when unknown), capped by frameCount. At
    // 25 fps with 100 frames, frames 0 to 24 are tried.
    const int limit = std::min(result.frameCount,
                               static_cast<int>(std::lround(result.fps > 0 ? result.fps : 30.0)));
    for (int i = 0; i < limit; ++i) {
        // With no eyes, all starts false, so no frame qualifies and 0 is returned.
        bool all = !result.eyes.empty();
        for (const EyeAnalysis& eye : result.eyes)
            all = all && i < static_cast<int>(eye.frames.size()) && eye.frames[i].visible;
        if (all)
            return i;
    }
    return 0;
}

cv::Mat ReadStillFrame(const std::filesystem::path& recording, int index) {
    if (!VideoIoAvailable())
        return {};
    std::unique_ptr<VideoReader> reader = NewVideoReader();
    if (!reader || !reader->OpenUrl(recording.string()))
        return {};
    cv::Mat frame;
    // Reads index + 1 frames from the start (index 0 reads one), so the cost grows with index;
    // clone gives the result its own pixels, apart from the reader destroyed on return.
    for (int i = 0; i <= index; ++i)
        if (!reader->Read(frame))
            return {};
    return frame.clone();
}
