// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/layoutcalc.h"

#include <algorithm>

#include "mainwindow/controlids.h"

LayoutResult ComputeLayout(int cx, int cy, int capW, int capH) {
    LayoutResult r;
    r.clientWidth = cx;
    r.clientHeight = cy;
    // A zero or negative capture dimension replaces both values, never just one.
    if (capW <= 0 || capH <= 0) {
        capW = 640;
        capH = 480;
    }
    const int W = std::max(cx, 850);
    const int H = std::max(cy, 400);

    // The video keeps the camera's aspect ratio and grows by a third of the room beyond its
    // native size, in steps of 12 pixels.
    int A = H - 165;
    // Only the room above the native size grows by a third. With H 765 and capH 480, A starts at
    // 600 and becomes 480 + 40 = 520, which the next line snaps to 516.
    if (A > capH)
        A = capH + (A - capH) / 3;
    int vh = (A / 12) * 12;
    int B = W - 472;
    if (B > capW)
        B = capW + (B - capW) / 3;
    int vw = (B / 12) * 12;
    // Each side is worked out from the other at the capture's aspect ratio, and the smaller fit
    // wins. With W 1000 and a 640 x 480 capture, vw is 528 and h is 396. vh 516 is not below 396,
    // so vh becomes 396. The 64-bit product keeps large sizes from overflowing.
    const int h = static_cast<int>(static_cast<long long>(vw) * capH / capW);
    if (vh < h)
        vw = static_cast<int>(static_cast<long long>(vh) * capW / capH);
    else
        vh = h;

    r.seekBarLength = vw;
    r.seekBarHeight = 29;
    const int left = (W - vw) / 2;
    // The picture is centred in the height left under the 85-pixel button row. seekBarTop works
    // out to 3 pixels below the picture's bottom edge.
    const int m = (H - vh - 85) / 2;
    const int top = m + 85;
    r.seekBarTop = vh + m + 88;
    r.video = {left, top, vw, vh};
    // Hit area 6 is the picture itself.
    r.hitRects[6] = r.video;

    const int half = W / 2;
    // Records a control's place and, when hit is given, also stores it as that hit area.
    auto place = [&](int id, LayoutRect rect, int hit = -1) {
        r.controls.emplace_back(id, rect);
        if (hit >= 0)
            r.hitRects[static_cast<std::size_t>(hit)] = rect;
    };
    // Stop and record share a place, as do trim and reset head, and the ALL list button and the ID
    // list button. The visibility table never shows both of a pair in the same mode.
    place(ctl::kStop, {half - 42, 5, 85, 85});
    place(ctl::kTrim, {left + vw - 85, 5, 85, 85});
    place(ctl::kAllList, {half + 48, 5, 85, 85});
    place(ctl::kErase, {W - 181, 5, 85, 85});
    place(ctl::kQuit, {W - 91, 25, 85, 65});
    place(ctl::kCountPanel, {W - 91, 5, 85, 20});
    place(ctl::kResetHead, {left + vw - 85, 5, 85, 85});
    place(ctl::kResetR, {left, 5, 85, 85});
    place(ctl::kRecord, {half - 42, 5, 85, 85});
    place(ctl::kSetId, {half - 132, 25, 85, 65}, 1);
    place(ctl::kMenu, {6, 25, 85, 65});
    place(ctl::kSensorPanel, {6, 5, 85, 20});
    place(ctl::kMemo, {96, 5, 85, 85}, 3);
    place(ctl::kChangeId, {186, 5, 85, 85}, 4);
    place(ctl::kSave, {276, 5, 85, 85});
    place(ctl::kBackup, {381, 5, 85, 85});
    place(ctl::kBackupFolder, {471, 5, 85, 85});
    place(ctl::kIdListButton, {half + 48, 5, 85, 85}, 5);
    place(ctl::kCurrentIdPanel, {half - 132, 5, 85, 20});
    place(ctl::kRefList, {5, 95, 204, H - 100}, 7);
    place(ctl::kIdList, {W - 209, 95, 204, H - 100}, 8);
    place(ctl::kAllListView, {5, 95, W - 10, H - 100}, 9);
    place(ctl::kCaptionStrip, {left, top - 25, vw, 30});
    place(ctl::kSeekBarArea, {left - 10, r.seekBarTop, r.seekBarLength + 12, 29});
    return r;
}

int HitTest(const LayoutResult& layout, int mode, int x, int y) {
    if (mode != 2 && mode < 4)
        return -1;
    int result = -1;
    // Every area is tested and the last match is kept, so a later area wins where areas overlap.
    for (int area = 0; area < 9; ++area) {
        const LayoutRect& r = layout.hitRects[static_cast<std::size_t>(area)];
        if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h)
            result = area;
    }
    // In review mode, any point the seek bar reads as a position gives no hit area, even inside
    // the picture.
    if (mode == 2 && layout.SeekBar().PositionAt(x, y) >= 0)
        return -1;
    return result;
}

int SeekBarGeometry::PositionAt(int x, int y) const {
    const LayoutRect& v = video;
    // The zone starts a tenth of the picture's height above the bar top, which is 39 pixels for a
    // 396-pixel picture, and ends 30 pixels past the bar's height.
    if (y >= top - v.h / 10 && y < top + 30 + height) {
        if (x < v.x - 15 || x > v.x + length + 15)
            return -1;
        // x is clamped to the bar, so a point 10 pixels left of the picture reads 0.
        return std::clamp(x - v.x, 0, length);
    }
    // The strict comparisons leave the picture's edge pixels outside the -2 result.
    return v.x < x && x < v.x + v.w && v.y < y && y < v.y + v.h ? -2 : -1;
}
