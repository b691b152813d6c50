// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysissettings.h"
#include "analysis/nystagmus.h"
#include "analysis/pupiltracker.h"

// The analysis of a recording as one value: per eye the pupil in every frame, the velocity, the
// fast phases, the beats, the 10 s windows and the whole recording's SPV. The analysis job, the
// trace strip, the report and the command line all read this.

struct EyeFrame {
    float x = 0;  // frame pixels, OpenCV's convention
    float y = 0;
    float diameter = 0;
    float confidence = 0;
    bool visible = false;
    float irisDiameter = 0;  // pixels; 0: not measured in this frame
};

struct EyeAnalysis {
    std::vector<EyeFrame> frames;  // one per frame of the recording
    // The scale the degrees are in, and the eye's straight-ahead position (its median place).
    double pxPerDegree = 0;
    double irisDiameter = 0;  // pixels: the median of the frames' measurements, 0 for none
    ScaleSource scaleSource = ScaleSource::PupilSize;
    double originX = 0;
    double originY = 0;
    EyeNystagmus nystagmus;
    // The fraction of frames with a visible pupil.
    double detected = 0;
};

struct AnalysisResult {
    int frameCount = 0;
    double fps = 0;
    int width = 0;
    int height = 0;
    bool mirrored = false;  // the setting the clinical names were made with
    // The recording it was made from, so a cache can tell whether it still applies.
    std::string sourceName;
    std::int64_t sourceSize = 0;
    std::int64_t sourceModified = 0;  // seconds since the epoch
    std::vector<EyeAnalysis> eyes;    // from the picture's left to its right
};

// Gives each frame's pupils their eye: the number of eyes is the most any frame showed (at least
// one); a frame that showed fewer puts each pupil with the eye last seen nearest to it.
std::vector<std::vector<EyeFrame>> AssignEyes(const std::vector<PupilFrameResult>& frames,
                                              int frameWidth);

// The whole analysis from the tracker's results for every frame.
AnalysisResult AnalyseRecording(const std::vector<PupilFrameResult>& frames, double fps, int width,
                                int height, const AnalysisSettings& settings);
AnalysisResult AnalyseEyeFrames(std::vector<std::vector<EyeFrame>> eyes, double fps, int width,
                                int height, const AnalysisSettings& settings);

// The same analysis from its pupils again with other settings (a calibration or a mirroring set
// since): no frame is read again; the recording it was made from stays named.
AnalysisResult Reanalysed(const AnalysisResult& result, const AnalysisSettings& settings);

// A fixation marked on the trace is the pupil's median place within this much of the mark.
inline constexpr double kFixationHalfSpanS = 0.25;
// Pixels a degree from the two fixations of a calibration marked at frames a and b, the targets
// angleDeg apart: per eye from its median places around the marks, averaged over the eyes that give
// one; 0 when none does (a mark on a blink, the same place twice).
double CalibrationFromMarks(const AnalysisResult& result, int frameA, int frameB, double angleDeg);

// The eye's rotation in degrees from its straight-ahead position (x right, y down in picture
// terms), for a trace drawn in degrees; (0, 0) without a scale.
struct EyeAngles {
    double horizontalDeg = 0;
    double verticalDeg = 0;
};
EyeAngles AnglesOf(const EyeAnalysis& eye, const EyeFrame& frame);

// The trace of one eye as the nystagmus analysis takes it (time = frame / fps).
std::vector<EyeSample> EyeTrace(const std::vector<EyeFrame>& frames, double fps);

// The cache file's bytes: a tag, a format version and the value. A file of another version or a
// damaged one reads as false (the analysis is then made afresh).
inline constexpr std::uint32_t kAnalysisCacheVersion = 2;
QByteArray SerializeAnalysis(const AnalysisResult& result);
bool DeserializeAnalysis(const QByteArray& bytes, AnalysisResult& result, QString* error = nullptr);
