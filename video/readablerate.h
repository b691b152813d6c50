// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <numeric>

// The frame rates a WMV file can tell its readers. The container keeps each frame's time in
// whole milliseconds and no rate of its own; FFmpeg (and OpenCV through it) guesses the rate
// from those times and recognises only these: multiples of 1/12 up to 30, whole rates from 31
// to 60, the NTSC rates (24000/1001, ...), 80, 120 and 240, and frames a whole number of
// milliseconds apart (1000/k). A file at any other rate (63, 68, ...) reads back as 1000 frames
// a second, with its length in milliseconds for a frame count.

// A frame rate as an exact fraction.
struct RateFraction {
    int num = 0;
    int den = 1;
    double Value() const { return den > 0 ? static_cast<double>(num) / den : 0.0; }
};

// The rate of those nearest fps (by ratio): what a file meant for fps is written at.
inline RateFraction ReadableFileRate(double fps) {
    RateFraction best{1, 12};
    if (!(fps > 0) || !std::isfinite(fps))
        return best;
    double bestError = std::abs(std::log(best.Value() / fps));
    const auto consider = [&](int num, int den) {
        const int g = std::gcd(num, den);
        const RateFraction c{num / g, den / g};
        const double error = std::abs(std::log(c.Value() / fps));
        if (error < bestError) {
            bestError = error;
            best = c;
        }
    };
    for (int k = 1; k <= 360; ++k)
        consider(k, 12);
    for (int n = 31; n <= 60; ++n)
        consider(n, 1);
    for (const int n : {12, 15, 24, 30, 48, 60})
        consider(n * 1000, 1001);
    for (const int n : {80, 120, 240})
        consider(n, 1);
    for (int ms = 3; ms <= 16; ++ms)
        consider(1000, ms);
    return best;
}
