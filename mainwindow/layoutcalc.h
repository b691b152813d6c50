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
};

// The window's layout for a client size and a capture size. A client smaller than 850 x 400 is
// laid out as 850 x 400; a capture size that is not two positive numbers as 640 x 480.
LayoutResult ComputeLayout(int clientWidth, int clientHeight, int captureWidth, int captureHeight);

// The last layout's values, read by the painters, the mouse handling and the keypads' placement.
// Written and read on the user-interface thread only.
extern int g_clientWidth;
extern int g_clientHeight;
extern LayoutRect g_videoRect;
extern int g_seekBarTop;
extern int g_seekBarLength;
extern int g_seekBarHeight;
extern std::array<LayoutRect, 10> g_hitRects;

void PublishLayout(const LayoutResult& layout);

// The hit area (0 to 8 of g_hitRects, later ones winning where they overlap) under a point of the
// client area, or -1. Only review mode (2) has areas; there, the seek bar's zone has none.
int HitTest(int mode, int x, int y);

// The seek bar position (0 to g_seekBarLength) under a point of the client area, -2 inside the
// video rectangle, -1 elsewhere. The bar's zone reaches into the lowest tenth of the picture and
// 15 pixels beyond either end of the bar, where it reads 0 or the bar's length.
int SeekBarPosition(int x, int y);
