// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/livetrace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/degrees.h"

namespace {
// Samples further apart than this are not joined by a line: a blink or a stall, not frames
// skipped for the screen.
constexpr double kJoinGapSeconds = 0.25;

// Takes a copy, returns 0 when empty and the upper middle for an even count: {1, 5, 3, 9} gives 5.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}
}  // namespace

void LiveTrace::Add(const LivePupils& pupils) {
    // A clock that went back (a new run's first frame read before the last one's) starts anew.
    if (!m_samples.empty() && pupils.seconds < m_samples.back().seconds)
        Clear();
    m_samples.push_back({pupils.seconds, pupils.pupils.eyes});
    // The sample just pushed always survives, so front() never runs on an empty deque.
    while (m_samples.front().seconds < pupils.seconds - kSeconds)
        m_samples.pop_front();
    // Recounted over the kept samples, so the count can shrink when samples with more eyes age
    // out.
    m_eyes = 0;
    for (const Sample& s : m_samples)
        m_eyes = std::max(m_eyes, s.eyes.size());
}

LiveTrace::Grid LiveTrace::ToGrid(int columns, const AnalysisSettings& settings) const {
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    Grid grid;
    // Filled with NaN before the early return, so the caller always gets m_eyes rows of columns
    // entries.
    grid.xDeg.assign(m_eyes, std::vector<float>(static_cast<std::size_t>(columns), kNone));
    grid.yDeg = grid.xDeg;
    if (m_samples.empty() || columns <= 0)
        return grid;
    const double newest = m_samples.back().seconds;
    // The newest sample falls in column columns - 1. With 100 columns each is 0.1 s wide: a sample
    // 2.34 s older than the newest gives lround(-23.4) = -23, which is column 76. One about 10 s
    // old lands near column -1 and is not drawn, though it can still start a joining line.
    const double perColumn = kSeconds / columns;
    const auto columnOf = [&](double seconds) {
        return static_cast<int>(std::lround((seconds - newest) / perColumn)) + columns - 1;
    };
    for (std::size_t e = 0; e < m_eyes; ++e) {
        std::vector<double> xs, ys, diameters;
        for (const Sample& s : m_samples)
            if (e < s.eyes.size() && s.eyes[e].visible) {
                xs.push_back(s.eyes[e].centre.x);
                ys.push_back(s.eyes[e].centre.y);
                diameters.push_back(s.eyes[e].diameter);
            }
        if (xs.empty())
            continue;
        // The median pupil diameter over the window feeds the scale. The first eye's value is
        // reported even when it is not usable.
        const double ppd = PixelsPerDegreeFor(settings, Median(diameters), 0);
        if (e == 0)
            grid.pxPerDegree = ppd;
        if (ppd <= 0)
            continue;
        // Pixels per radian: a ppd of 10 gives a radius of about 573 px.
        const double radius = ppd * 180.0 / std::numbers::pi;
        // Medians of the window: the strip shows offsets from where the eye mostly was.
        const double originX = Median(xs);
        const double originY = Median(ys);
        auto& gx = grid.xDeg[e];
        auto& gy = grid.yDeg[e];
        int lastColumn = -1;
        double lastSeconds = 0;
        float lastX = 0, lastY = 0;
        for (const Sample& s : m_samples) {
            if (e >= s.eyes.size() || !s.eyes[e].visible) {
                // An unseen pupil breaks the line: the next seen sample starts afresh.
                lastColumn = -1;
                continue;
            }
            const int c = columnOf(s.seconds);
            // Up is up on the strip: the picture's y grows downwards.
            const auto x =
                static_cast<float>(OffsetToDegrees(s.eyes[e].centre.x - originX, radius));
            const auto y =
                static_cast<float>(-OffsetToDegrees(s.eyes[e].centre.y - originY, radius));
            if (c >= 0 && c < columns) {
                gx[static_cast<std::size_t>(c)] = x;
                gy[static_cast<std::size_t>(c)] = y;
            }
            // Joining: the last column 40 at x = 1 and the column 44 at x = 3 fill columns 41 to
            // 43 with f = 0.25, 0.5 and 0.75, giving 1.5, 2 and 2.5. The loop is clipped to the
            // grid. Two samples in one column leave the later one's value.
            if (lastColumn >= 0 && c - lastColumn > 1 && s.seconds - lastSeconds <= kJoinGapSeconds)
                for (int k = std::max(lastColumn + 1, 0); k < std::min(c, columns); ++k) {
                    const float f = static_cast<float>(k - lastColumn) / (c - lastColumn);
                    gx[static_cast<std::size_t>(k)] = lastX + f * (x - lastX);
                    gy[static_cast<std::size_t>(k)] = lastY + f * (y - lastY);
                }
            lastColumn = c;
            lastSeconds = s.seconds;
            lastX = x;
            lastY = y;
        }
    }
    return grid;
}
