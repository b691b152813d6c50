// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Head-pose state: the conversion of sensor samples, the sensor directions, the manual presets
// and the heading zeroing.

// An orientation (w, x, y, z); nominally of unit length but never normalised here (the head
// figure normalises before drawing).
struct Quaternion {
    float w = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

inline constexpr Quaternion kInitialHeadPose{0.01f, 0.0f, 0.0f, 0.0f};
inline constexpr Quaternion kInitialSensorQuat{0.01f, 0.0f, 0.0f, 0.0f};
inline constexpr Quaternion kInitialHeadReference{0.99f, 0.0f, 0.0f, 0.0f};

// Where a video thread reads the pose it draws: a whole value, never a mix of two samples.
using PoseSource = std::function<Quaternion()>;

// The axis mapping text of sensor direction k (1 to 8); any other k gives direction 8's.
std::string AxisMapForDirection(int k);

// The conversion of one raw sample without shared state: reference on the left (Hamilton
// product), then the axis mapping; w is never remapped.
Quaternion ConvertSensorQuaternion(const Quaternion& reference, const Quaternion& q,
                                   std::string_view axisMap);

// The values of manual preset n (numbered like a numeric keypad); any other n gives preset 3's.
Quaternion ManualPreset(int n);

// The preset of a point in the picture's rectangle (left, top, w, h): its 3 x 3 grid is laid out
// like a numeric keypad (7 8 9 on the top row). A cell's right and bottom edges belong to it, its
// left and top edges to the cell before; a point outside the rectangle gives 5, as the centre.
int PresetForPoint(int x, int y, int left, int top, int w, int h);

// True when the head position is entered by hand (the sensor-mode text contains "0").
bool ManualHeadPosition();
// The posture of the figure from "Sisei 1/supine 2/sit:": 1 (supine) or 2 (sitting).
int PostureSetting();
