// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Finding the pupils in one infrared frame of the eyes. A pure function of the frame and the
// previous frame's result: no state, no threads, no widgets.

// One eye's pupil in one frame.
struct PupilObservation {
    bool visible = false;  // false for a blink, a closed lid or no pupil found
    // Sub-pixel, in OpenCV's convention: the top-left pixel's centre is (0, 0), y down.
    cv::Point2d centre;
    cv::RotatedRect ellipse;  // the fitted pupil outline, in frame pixels
    double diameter = 0.0;    // pixels: the fitted ellipse's major axis
    double confidence = 0.0;  // 0 (nothing) .. 1 (a clean, fully outlined pupil)
    // The iris's diameter in pixels, from its outline left and right of a visible pupil (where
    // the lids rarely cover it), undone for the eye's turn by the pupil's ellipse; 0: not
    // measured in this frame.
    double irisDiameter = 0.0;
    // The last pupil seen in this eye, kept through blinks (diameter 0: none yet). The tracker
    // checks what it finds after a blink against it.
    cv::Point2d lastCentre;
    double lastDiameter = 0.0;
    // Frames since that pupil was seen: an old memory no longer turns a find away (one wrong
    // memory must not hide the eye for good).
    int framesSinceSeen = 0;
};

// The pupils of one frame: one entry for a picture of one eye, two for two eyes side by side,
// ordered from the picture's left to its right. An eye whose pupil is not visible keeps its
// entry (visible false) once the tracker has seen that there are two eyes.
struct PupilFrameResult {
    std::vector<PupilObservation> eyes;
};

struct PupilTrackerOptions {
    // Measure the iris around each visible pupil (the analysis's scale); a live marker that
    // needs only the pupil saves the time.
    bool measureIris = true;
};

// frame: 8-bit grey or BGR, any size from 128 x 128 up. previous: the result for the frame
// before (or nullptr), used to search near the last pupil first; a real fast phase is never
// smoothed away.
PupilFrameResult FindPupils(const cv::Mat& frame, const PupilFrameResult* previous,
                            const PupilTrackerOptions& options = {});
