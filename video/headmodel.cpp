// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/headmodel.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

// Polylines: the equator, the meridian and the outline circle (25 points each), the four
// lines at the back of the head, the two eyes with their pupils, and the mouth.
const std::array<HeadModelRecord, kHeadModelRecords + 1> kHeadModelTable{{
    {0, 0, 0},      {15, 0, 0},     {30, 0, 0},     {45, 0, 0},     {60, 0, 0},
    {75, 0, 0},     {90, 0, 0},     {105, 0, 0},    {120, 0, 0},    {135, 0, 0},
    {150, 0, 0},    {165, 0, 0},    {180, 0, 0},    {195, 0, 0},    {210, 0, 0},
    {225, 0, 0},    {240, 0, 0},    {255, 0, 0},    {270, 0, 0},    {285, 0, 0},
    {300, 0, 0},    {315, 0, 0},    {330, 0, 0},    {345, 0, 0},    {360, 0, 1},
    {0, 0, 0},      {0, 15, 0},     {0, 30, 0},     {0, 45, 0},     {0, 60, 0},
    {0, 75, 0},     {0, 90, 0},     {0, 105, 0},    {0, 120, 0},    {0, 135, 0},
    {0, 150, 0},    {0, 165, 0},    {0, 180, 0},    {0, 195, 0},    {0, 210, 0},
    {0, 225, 0},    {0, 240, 0},    {0, 255, 0},    {0, 270, 0},    {0, 285, 0},
    {0, 300, 0},    {0, 315, 0},    {0, 330, 0},    {0, 345, 0},    {0, 360, 1},
    {0, 90, 0},     {15, 90, 0},    {30, 90, 0},    {45, 90, 0},    {60, 90, 0},
    {75, 90, 0},    {90, 90, 0},    {105, 90, 0},   {120, 90, 0},   {135, 90, 0},
    {150, 90, 0},   {165, 90, 0},   {180, 90, 0},   {195, 90, 0},   {210, 90, 0},
    {225, 90, 0},   {240, 90, 0},   {255, 90, 0},   {270, 90, 0},   {285, 90, 0},
    {300, 90, 0},   {315, 90, 0},   {330, 90, 0},   {345, 90, 90},  {360, 90, 1},
    {20, -90, 0},   {20, -105, 0},  {20, -120, 0},  {20, -135, 0},  {20, -150, 0},
    {20, -165, 0},  {20, -180, 1},  {-20, -90, 0},  {-20, -105, 0}, {-20, -120, 0},
    {-20, -135, 0}, {-20, -150, 0}, {-20, -165, 0}, {-20, -180, 1}, {40, -90, 0},
    {40, -105, 0},  {40, -140, 0},  {40, -135, 0},  {40, -150, 0},  {40, -165, 0},
    {40, -180, 1},  {-40, -90, 0},  {-40, -105, 0}, {-40, -140, 0}, {-40, -135, 0},
    {-40, -150, 0}, {-40, -165, 0}, {-40, -180, 1}, {23, -9, 0},    {31, -12, 0},
    {38, -20, 0},   {40, -31, 0},   {38, -41, 0},   {31, -46, 0},   {23, -45, 0},
    {15, -39, 0},   {10, -32, 0},   {8, -23, 0},    {10, -16, 0},   {15, -10, 0},
    {23, -9, 1},    {-23, -9, 0},   {-31, -12, 0},  {-38, -20, 0},  {-40, -31, 0},
    {-38, -41, 0},  {-31, -46, 0},  {-23, -45, 0},  {-15, -39, 0},  {-10, -32, 0},
    {-8, -23, 0},   {-10, -16, 0},  {-15, -10, 0},  {-23, -9, 1},   {22, -26, 0},
    {23, -25, 0},   {24, -24, 1},   {-22, -26, 0},  {-23, -25, 0},  {-24, -24, 1},
    {-19, 32, 0},   {-14, 31, 0},   {-9, 31, 0},    {-4, 31, 0},    {0, 30, 0},
    {4, 31, 0},     {9, 31, 0},     {14, 31, 0},    {19, 32, 1},    {1000, 1000, 1000},
}};

namespace {
// Each colour's fourth channel is zero.
const cv::Scalar kWhite(255, 255, 255, 0);
const cv::Scalar kDiscGrey(200, 200, 200, 0);
const cv::Scalar kBlack(0, 0, 0, 0);
// Almost white, so the small marks show against the black boxes drawn under them in manual mode.
const cv::Scalar kMarkGrey(250, 250, 250, 0);

using ModelPoints = std::array<HeadModelPoint, kHeadModelRecords>;

// Each record turns the point (0, 40, 0) about the x axis by its first angle, then about the z
// axis by its second, then about the y axis by kKappa. Turns keep length, so every model point
// lies on a sphere of radius 40, the radius of the grey disc. Example: {90, 0, 0} becomes (0, 0,
// 40) after the first turn and about (40, 0, 0) after the last.
ModelPoints ComputeModelPoints() {
    ModelPoints points{};
    constexpr float kPi = 3.1415925f;
    constexpr float kKappa = 1.5707963f;
    // Only the first kHeadModelRecords entries are read; the table holds one more.
    for (int i = 0; i < kHeadModelRecords; ++i) {
        const float alpha = static_cast<float>(kHeadModelTable[i].a) * kPi / 180.0f;
        const float beta = static_cast<float>(kHeadModelTable[i].b) * kPi / 180.0f;
        float x = 0.0f;
        float y = 40.0f;
        float z = 0.0f;
        float ny = std::cos(alpha) * y - std::sin(alpha) * z;
        float nz = std::cos(alpha) * z + std::sin(alpha) * y;
        y = ny;
        z = nz;
        float nx = std::cos(beta) * x - std::sin(beta) * y;
        ny = std::cos(beta) * y + std::sin(beta) * x;
        x = nx;
        y = ny;
        // With sin(kKappa) about 1 and cos(kKappa) about 0, this turn makes the new x about the
        // old z and the new z about minus the old x; y is kept.
        nx = std::sin(kKappa) * z + std::cos(kKappa) * x;
        nz = std::cos(kKappa) * z - std::sin(kKappa) * x;
        points[static_cast<std::size_t>(i)] = {nx, y, nz};
    }
    return points;
}

// Made on first use and never written again, so a window made anew (tests) while another
// window's video thread still draws cannot race on it.
const ModelPoints& TheModelPoints() {
    // A function-local static is built once, even when two threads make the first call at the same
    // time.
    static const ModelPoints points = ComputeModelPoints();
    return points;
}
}  // namespace

// Builds the model points before the first drawing, so the first frame drawn does not compute
// them.
void InitHeadModel() {
    TheModelPoints();
}

// at() throws std::out_of_range for an index outside 0 to kHeadModelRecords - 1; a negative index
// converts to a huge size_t and throws too.
HeadModelPoint HeadModelPointAt(int i) {
    return TheModelPoints().at(static_cast<std::size_t>(i));
}

// Draws the head, turned by the pose's quaternion, into the top-left 85 by 85 pixels of frame. It
// draws a white square, then a grey disc of radius 40 at (42, 42), then in manual mode a black
// mark chosen by posture 1 or 2, then the model's lines in black.
void DrawHeadFigure(cv::Mat& frame, int posture, const FigurePose& pose, bool manualMode) {
    float w = pose.w;
    float x = pose.x;
    float y = pose.y;
    float z = pose.z;
    // Scales the quaternion to length 1 so the matrix below is a pure rotation; a near-zero
    // quaternion is left as it is rather than divided by almost nothing.
    const float n = std::sqrt(w * w + x * x + y * y + z * z);
    if (n > 1.1920929e-7f) {
        w /= n;
        x /= n;
        y /= n;
        z /= n;
    }
    // The rotation matrix of the unit quaternion (w, x, y, z): the identity pose w = 1, x = y = z
    // = 0 gives the identity matrix.
    const float m00 = w * w + x * x - y * y - z * z;
    const float m01 = 2.0f * (x * y - w * z);
    const float m02 = 2.0f * (x * z + w * y);
    const float m10 = 2.0f * (x * y + w * z);
    const float m11 = w * w - x * x + y * y - z * z;
    const float m12 = 2.0f * (y * z - w * x);
    const float m20 = 2.0f * (x * z - w * y);
    const float m21 = 2.0f * (y * z + w * x);
    const float m22 = w * w - x * x - y * y + z * z;

    std::array<cv::Point, kHeadModelRecords> projected;
    std::array<float, kHeadModelRecords> depth;
    const ModelPoints& points = TheModelPoints();
    for (int i = 0; i < kHeadModelRecords; ++i) {
        const HeadModelPoint& p = points[static_cast<std::size_t>(i)];
        const float rx = m00 * p.x + m01 * p.y + m02 * p.z;
        const float ry = m10 * p.x + m11 * p.y + m12 * p.z;
        const float rz = m20 * p.x + m21 * p.y + m22 * p.z;
        // Orthographic projection: the rotated x is mirrored about column 42, the rotated z runs
        // down from row 42, and the rotated y is kept as depth. Under the identity pose, (0, 40,
        // 0) lands at (42, 42) with depth 40, in front. The casts truncate toward zero.
        projected[i] = cv::Point(static_cast<int>(42.0f - rx), static_cast<int>(42.0f + rz));
        depth[i] = ry;
    }

    // Clears the figure's square to white, so the figure drawn on an earlier frame does not show
    // through.
    cv::rectangle(frame, cv::Point(84, 84), cv::Point(0, 0), kWhite, -1, cv::LINE_AA, 0);
    cv::circle(frame, cv::Point(42, 42), 40, kDiscGrey, -1, cv::LINE_8, 0);
    if (manualMode) {
        if (posture == 1) {
            cv::rectangle(frame, cv::Point(0, 0), cv::Point(13, 9), kBlack, -1, cv::LINE_8, 0);
            cv::rectangle(frame, cv::Point(11, 0), cv::Point(11, 1), kMarkGrey, 1, cv::LINE_4, 0);
            cv::rectangle(frame, cv::Point(2, 1), cv::Point(4, 3), kMarkGrey, 1, cv::LINE_4, 0);
        } else if (posture == 2) {
            cv::rectangle(frame, cv::Point(0, 0), cv::Point(7, 13), kBlack, -1, cv::LINE_8, 0);
            cv::rectangle(frame, cv::Point(6, 11), cv::Point(7, 11), kMarkGrey, 1, cv::LINE_4, 0);
            cv::rectangle(frame, cv::Point(4, 2), cv::Point(6, 4), kMarkGrey, 1, cv::LINE_4, 0);
        }
    }
    // Keeping j + 1 below kHeadModelRecords keeps projected[j + 1] in range. A record whose end is
    // 1 closes its polyline, so it is not joined to the next record. For example, record 24 {360,
    // 0, 1} ends the first circle and is not joined to record 25.
    for (int j = 0; j + 1 < kHeadModelRecords; ++j) {
        if (kHeadModelTable[j].end == 1)
            continue;
        // Segments with both ends behind the head are hidden; nothing else is clipped.
        if (depth[j] >= -1.0f || depth[j + 1] >= -1.0f)
            cv::line(frame, projected[j], projected[j + 1], kBlack, 1, cv::LINE_AA, 0);
    }
}
