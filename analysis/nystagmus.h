// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Nystagmus measures from one eye's position trace: velocity, fast phases, slow-phase fits, beats
// with their direction and the slow-phase velocity (SPV) per beat, per 10 s window and for the
// whole recording. Pure functions: a trace in, values out.

// One frame of one eye, in frame pixels (OpenCV's convention: y down).
struct EyeSample {
    double t = 0;  // seconds from the first frame
    double x = 0;
    double y = 0;
    bool visible = false;  // false in a blink, a closed lid or a frame where no pupil was found
};

// A fast phase's direction in picture terms: R is +x, L is -x, U is -y, D is +y.
enum class BeatDirection { None, Right, Left, Up, Down };

// "R", "L", "U", "D" or "" for None.
const char* PictureDirectionCode(BeatDirection direction);
// The patient's side: the camera faces the patient, so the picture's right is the patient's left
// unless the picture is mirrored. Up and down stay as they are.
BeatDirection PatientDirection(BeatDirection picture, bool mirrored);
// "R-beating", "L-beating", "up-beating", "down-beating" or "" (patient terms, as
// PatientDirection).
std::string ClinicalBeatName(BeatDirection picture, bool mirrored);

struct NystagmusOptions {
    // Pixels per degree of eye rotation (see degrees.h); thresholds below are in degrees.
    double pxPerDegree = 5.0;
    // Half the velocity filter's span: long enough to calm tracking noise, short enough to keep
    // a fast phase of 30 ms.
    double velocityHalfWindowS = 0.02;
    // A fast phase is at least this fast above the local slow-phase velocity ...
    double minFastPhaseDegS = 10.0;
    // ... and this many times the velocity noise (robust deviation), whichever is higher.
    double noiseFactor = 6.0;
    // It starts sharply: at least this acceleration, and reaching the speed above within this
    // rise time (or the velocity filter's span, when longer). A drift that speeds up is no fast
    // phase. (At 30 frames a second a 1° jump within one frame shows as some 450°/s².)
    double minFastPhaseAccelDegS2 = 200.0;
    double maxFastPhaseRiseS = 0.05;
    // Its net movement; a tracking spike that comes back is none.
    double minFastPhaseAmplitudeDeg = 0.5;
    // Fast phases closer than this are one.
    double minFastPhaseGapS = 0.040;
    // Nothing within this of a frame without a pupil is a fast phase: lids make the centre jump.
    double blinkGuardS = 0.050;
    // The local slow-phase velocity is the median over this span.
    double baselineWindowS = 0.6;
    // A slow phase needs this many frames for its fit.
    int minSlowPhaseSamples = 3;
    double windowS = 10.0;
};

// A fast phase: frames [first, last] of the trace.
struct FastPhase {
    int first = 0;
    int last = 0;
    double peakSpeedPxS = 0;
    double dxPx = 0;  // net movement over the fast phase
    double dyPx = 0;
};

// A beat: the slow phase leading into a fast phase. It is named by its fast phase.
struct Beat {
    int slowFirst = 0;  // frames of the fitted slow phase
    int slowLast = 0;
    int fastFirst = 0;  // frames of the fast phase
    int fastLast = 0;
    double startS = 0;  // the slow phase's start
    double endS = 0;    // the fast phase's end
    BeatDirection direction = BeatDirection::None;
    double spvXPxS = 0;  // the slow phase's velocity, signed, picture axes
    double spvYPxS = 0;
    double spvDegS = 0;  // the slow phase's speed along the fast phase's axis, degrees a second
};

// The SPV of a set of beats. direction is the fast-phase direction most beats share; the SPV
// figures are medians over those beats (a mixture of opposite beats has no meaningful median).
// Per axis: the median signed slow-phase velocity over the beats whose fast phase is on that axis.
struct SpvFigure {
    int beats = 0;
    BeatDirection direction = BeatDirection::None;
    double spvXPxS = 0;
    double spvYPxS = 0;
    double spvDegS = 0;
    int horizontalBeats = 0;
    double horizontalDegS = 0;  // signed, +x
    int verticalBeats = 0;
    double verticalDegS = 0;  // signed, +y (down)
};

struct SpvWindow {
    double startS = 0;
    double endS = 0;
    SpvFigure spv;
};

struct EyeNystagmus {
    std::vector<double> vx;  // px/s per frame; NaN where it cannot be told (a gap nearby)
    std::vector<double> vy;
    std::vector<FastPhase> fastPhases;
    std::vector<Beat> beats;
    std::vector<SpvWindow> windows;  // consecutive, from 0 s
    SpvFigure overall;
};

// Velocity by a Savitzky-Golay first derivative (quadratic, span 2h+1 frames); NaN where any frame
// in the span has no pupil. fps gives the frame interval.
std::vector<double> SmoothedVelocity(const std::vector<double>& position,
                                     const std::vector<bool>& visible, double fps, int halfWindow);

// Theil-Sen slope of v against t (the median of the pairwise slopes): a few tracking outliers do
// not move it. Long runs use an evenly spread subset of pairs. 0 for fewer than two points.
double TheilSenSlope(const std::vector<double>& t, const std::vector<double>& v);

std::vector<FastPhase> DetectFastPhases(const std::vector<EyeSample>& trace, double fps,
                                        const std::vector<double>& vx,
                                        const std::vector<double>& vy,
                                        const NystagmusOptions& options);

SpvFigure SummariseBeats(const std::vector<Beat>& beats, double pxPerDegree);

EyeNystagmus AnalyseNystagmus(const std::vector<EyeSample>& trace, double fps,
                              const NystagmusOptions& options);
