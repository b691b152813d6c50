// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scoring the pupil tracker against pictures whose pupils are known, shared by the tracker's
// tests and its benchmark.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/pupiltracker.h"
#include "video/democamera.h"

struct TrackerScore {
    int measured = 0;  // eye-frames where at least 70 % of the pupil shows
    int within2 = 0;   // of those, centre within 2 px
    int within5 = 0;
    std::vector<double> diameterErrors;  // relative, of the measured eye-frames found
    int blinks = 0;                      // eye-frames with the pupil hidden entirely
    int blinksHidden = 0;
    int wrongEyeCount = 0;  // frames with another number of eyes than drawn
    double worst = 0;       // the largest centre error, px

    double Share2() const { return measured ? static_cast<double>(within2) / measured : 0; }
    double Share5() const { return measured ? static_cast<double>(within5) / measured : 0; }
    double BlinkShare() const { return blinks ? static_cast<double>(blinksHidden) / blinks : 1; }
    double MedianDiameterError() const {
        if (diameterErrors.empty())
            return 1;
        std::vector<double> e = diameterErrors;
        std::nth_element(e.begin(), e.begin() + static_cast<long>(e.size() / 2), e.end());
        return e[e.size() / 2];
    }
    std::string Text() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%d eye-frames measured: %.2f %% within 2 px, %.2f %% within 5 px, worst "
                      "%.1f px, diameter median error %.1f %%; blinks hidden %d of %d; wrong eye "
                      "count %d",
                      measured, 100 * Share2(), 100 * Share5(), worst, 100 * MedianDiameterError(),
                      blinksHidden, blinks, wrongEyeCount);
        return text;
    }
};

// Adds one frame's result; truth in the frame's own pixels.
inline void ScoreFrame(TrackerScore& score, const PupilFrameResult& result,
                       const std::vector<DemoPupilTruth>& truth) {
    if (result.eyes.size() != truth.size())
        ++score.wrongEyeCount;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const PupilObservation* seen = i < result.eyes.size() && result.eyes.size() == truth.size()
                                           ? &result.eyes[i]
                                           : nullptr;
        if (truth[i].blink) {
            ++score.blinks;
            if (!seen || !seen->visible)
                ++score.blinksHidden;
            continue;
        }
        if (truth[i].visibleFraction < 0.7)
            continue;
        ++score.measured;
        if (!seen || !seen->visible) {
            score.worst = std::max(score.worst, 1e9);
            continue;
        }
        const double error = cv::norm(seen->centre - truth[i].centre);
        score.worst = std::max(score.worst, error);
        score.within2 += error <= 2.0;
        score.within5 += error <= 5.0;
        score.diameterErrors.push_back(std::abs(seen->diameter / truth[i].diameter - 1));
    }
}

// Truth for a picture cut out of a larger one and scaled.
inline std::vector<DemoPupilTruth> MapTruth(std::vector<DemoPupilTruth> truth, cv::Point2d origin,
                                            double scale) {
    for (DemoPupilTruth& t : truth) {
        // Pixel centres: a resize maps x to (x + 0.5) * scale - 0.5.
        t.centre = (t.centre - origin + cv::Point2d(0.5, 0.5)) * scale - cv::Point2d(0.5, 0.5);
        t.diameter *= scale;
    }
    return truth;
}

// Runs the tracker over the demo eye's frames from..to seconds at fps, each frame spoiled as
// asked (noise, blur, a caption) and cut to crop (when not empty) and then scaled.
inline TrackerScore RunDemoEye(const DemoEyePainter& painter, double fps, double from, double to,
                               const std::function<void(cv::Mat&, int)>& spoil = {},
                               cv::Rect crop = {}, double scale = 1) {
    TrackerScore score;
    PupilFrameResult last;
    bool first = true;
    cv::Mat frame;
    cv::Mat picture;
    int n = 0;
    for (double t = from; t < to; t = from + (++n) / fps) {
        painter.Paint(frame, t);
        picture = crop.empty() ? frame : frame(crop).clone();
        if (scale != 1)
            cv::resize(picture, picture, cv::Size(), scale, scale, cv::INTER_AREA);
        if (spoil)
            spoil(picture, n);
        last = FindPupils(picture, first ? nullptr : &last);
        first = false;
        const cv::Point2d origin = crop.empty() ? cv::Point2d() : cv::Point2d(crop.x, crop.y);
        ScoreFrame(score, last, MapTruth(painter.Truth(t), origin, scale));
    }
    return score;
}
