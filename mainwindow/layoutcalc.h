// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <utility>
#include <vector>

// Client-pixel rectangle: left, top, width, height.
struct LayoutRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const LayoutRect&) const = default;
};

// Where the seek bar lies: under the picture, as long as the picture is wide.
struct SeekBarGeometry {
    LayoutRect video;
    int top = 0;
    int length = 0;
    int height = 29;
    // The bar position (0 to length) under a point of the client area, -2 inside the video
    // rectangle, -1 elsewhere. The bar's zone reaches into the lowest tenth of the picture and 15
    // pixels beyond either end of the bar, where it reads 0 or the bar's length.
    int PositionAt(int x, int y) const;
};

// The window's computed layout, a value: the window keeps the last one and hands it to the hit
// tests, the painters and the keypads that open over it.
struct LayoutResult {
    int clientWidth = 0;
    int clientHeight = 0;
    LayoutRect video;
    int seekBarTop = 0;
    int seekBarLength = 0;
    int seekBarHeight = 29;
    std::array<LayoutRect, 10> hitRects{};
    // Every moved control with its place, in the order they are moved.
    std::vector<std::pair<int, LayoutRect>> controls;

    SeekBarGeometry SeekBar() const { return {video, seekBarTop, seekBarLength, seekBarHeight}; }
};

// The window's layout for a client size and a capture size. A client smaller than 850 x 400 is
// laid out as 850 x 400; a capture size that is not two positive numbers as 640 x 480.
LayoutResult ComputeLayout(int clientWidth, int clientHeight, int captureWidth, int captureHeight);

// The hit area (0 to 8 of the layout's hitRects, later ones winning where they overlap) under a
// point of the client area, or -1. Only review mode (2) has areas; there, the seek bar's zone has
// none.
int HitTest(const LayoutResult& layout, int mode, int x, int y);
