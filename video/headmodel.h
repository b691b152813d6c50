// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

namespace cv {
class Mat;
}

// One record of the head model: two angles in degrees and the end marker (1 ends a polyline).
struct HeadModelRecord {
    int a;
    int b;
    int end;
};

inline constexpr int kHeadModelRecords = 144;
// The 144 records of the figure's polylines followed by the terminator (1000, 1000, 1000).
extern const std::array<HeadModelRecord, kHeadModelRecords + 1> kHeadModelTable;

struct HeadModelPoint {
    float x;
    float y;  // toward the viewer
    float z;
};

// Prepares the model points of the head figure (once, at start-up, before any video thread).
void InitHeadModel();
// The prepared point of record i (0 to 143).
HeadModelPoint HeadModelPointAt(int i);

// A head-pose quaternion as the figure reads it (w, x, y, z).
struct FigurePose {
    float w;
    float x;
    float y;
    float z;
};

// Draws the head figure into the frame's top-left corner with the pose given; the posture icon
// (1 supine, 2 seated, anything else none) appears when manualMode says the head position is
// entered by hand. Called for every live and recorded frame.
void DrawHeadFigure(cv::Mat& frame, int posture, const FigurePose& pose, bool manualMode);
