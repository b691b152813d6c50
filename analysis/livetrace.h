// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <vector>

#include "analysis/analysissettings.h"
#include "analysis/livemarker.h"

// The pupils of the last seconds as the live strip draws them, per eye from the picture's left to
// its right. UI thread (a plain value).
class LiveTrace {
public:
    static constexpr double kSeconds = 10.0;

    struct Sample {
        double seconds = 0;
        std::vector<PupilObservation> eyes;
    };

    void Add(const LivePupils& pupils);
    void Clear() { m_samples.clear(); }
    const std::deque<Sample>& Samples() const { return m_samples; }
    std::size_t Eyes() const { return m_eyes; }

    // Per eye, its position in degrees from its median place over the last seconds, on a grid of
    // columns columns ending at the newest sample (x right, y up; NaN where no pupil was seen).
    // Columns between two samples a frame or more apart are joined in a line, as long as the gap is
    // short (frames skipped for the screen); a blink stays a gap. The scale is the calibration's,
    // or the eye's from its pupil's size.
    struct Grid {
        std::vector<std::vector<float>> xDeg;
        std::vector<std::vector<float>> yDeg;
        double pxPerDegree = 0;  // of the first eye
    };
    Grid ToGrid(int columns, const AnalysisSettings& settings) const;

private:
    std::deque<Sample> m_samples;  // oldest first, none older than kSeconds before the newest
    std::size_t m_eyes = 0;
};
