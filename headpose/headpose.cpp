// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/headpose.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "settings/settings.h"

namespace {
// ManualPreset indexes this table directly by n for 1..9; index 0 is never read, because other
// numbers go to entry 3.
constexpr std::array<Quaternion, 10> kPresets = {{
    {0.9f, 0.4f, 0.04f, 0.36f},     // 0: not a preset, stands for "any other number" (3)
    {0.9f, 0.4f, -0.04f, -0.36f},   // 1
    {0.9f, 0.4f, 0.0f, 0.0f},       // 2
    {0.9f, 0.4f, 0.04f, 0.36f},     // 3
    {0.9f, 0.0f, 0.0f, -0.4f},      // 4
    {0.99f, 0.0f, 0.0f, 0.0f},      // 5
    {0.9f, 0.0f, 0.0f, 0.4f},       // 6
    {0.9f, -0.4f, -0.04f, -0.28f},  // 7
    {0.9f, -0.4f, 0.0f, 0.0f},      // 8
    {0.9f, -0.4f, 0.04f, 0.28f},    // 9
}};

// The selector '1' picks x and '2' picks y; any other character, NUL included, picks z. Only '-'
// negates.
float MappedComponent(const Quaternion& p, char selector, char sign) {
    const float v = selector == '1' ? p.x : selector == '2' ? p.y : p.z;
    return sign == '-' ? -v : v;
}
}  // namespace

// Each text is three selector/sign pairs joined by commas: the selectors sit at positions 0, 3 and
// 6 and the signs at 1, 4 and 7.
std::string AxisMapForDirection(int k) {
    switch (k) {
        case 1:
            return "1+,3-,2+";
        case 2:
            return "2+,3-,1-";
        case 3:
            return "2-,3-,1+";
        case 4:
            return "1-,3-,2-";
        case 5:
            return "1-,3+,2+";
        case 6:
            return "2-,3+,1-";
        case 7:
            return "2+,3+,1+";
        default:
            return "1+,3+,2-";
    }
}

Quaternion ConvertSensorQuaternion(const Quaternion& r, const Quaternion& q,
                                   std::string_view axisMap) {
    Quaternion p;
    p.w = r.w * q.w - r.x * q.x - r.y * q.y - r.z * q.z;
    p.x = r.w * q.x + r.x * q.w + r.y * q.z - r.z * q.y;
    p.y = r.w * q.y - r.x * q.z + r.y * q.w + r.z * q.x;
    p.z = r.w * q.z + r.x * q.y - r.y * q.x + r.z * q.w;

    // A mapping text shorter than its eight characters reads the missing ones as NULs, which
    // select z with a positive sign.
    char m[8] = {};
    std::memcpy(m, axisMap.data(), std::min<std::size_t>(axisMap.size(), sizeof m));
    // With direction 1's "1+,3-,2+" the result is (p.w, p.x, -p.z, p.y).
    return {p.w, MappedComponent(p, m[0], m[1]), MappedComponent(p, m[3], m[4]),
            MappedComponent(p, m[6], m[7])};
}

Quaternion ManualPreset(int n) {
    return (n >= 1 && n <= 9) ? kPresets[n] : kPresets[3];
}

bool ManualHeadPosition() {
    return g_settings.Contains(kSlotSensorMode, "0");
}

int PostureSetting() {
    // Any posture text without "1" counts as sitting.
    return g_settings.Contains(kSlotPosture, "1") ? 1 : 2;
}

int PresetForPoint(int x, int y, int left, int top, int w, int h) {
    // Thirds truncate toward zero; 2w/3 is taken as (2 w) / 3, not twice w / 3.
    const auto third = [](int v, int origin, int size) {
        // With origin 0 and size 100 the bounds are 33 and 66: x 33 is in the first third, 34 in
        // the second and 67 in the third, while 0 is outside and gives 0.
        if (v > origin && v <= origin + size / 3)
            return 1;
        if (v > origin + size / 3 && v <= origin + (2 * size) / 3)
            return 2;
        if (v > origin + (2 * size) / 3 && v <= origin + size)
            return 3;
        return 0;
    };
    const int column = third(x, left, w);
    const int row = third(y, top, h);
    if (column == 0 || row == 0)
        return 5;
    // The top row (1) gives 7 to 9 and the bottom row (3) gives 1 to 3.
    return (3 - row) * 3 + column;
}
