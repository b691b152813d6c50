// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/nystagmus.h"

// The eye analysis's own settings, in a file of their own beside the settings file (which keeps
// its 18 lines): "name=value" lines; unknown names and unreadable values are passed over.
inline constexpr char kAnalysisSettingsFileName[] = "Kiravo_analysis.ini";

struct AnalysisSettings {
    // The picture is mirrored (the camera's image flipped left-right): the picture's right is
    // then the patient's right.
    bool mirrored = false;
    // The live view and the recordings mark the pupils on the screen and draw their trace.
    bool liveMarking = true;
    // Pixels a degree from a calibration (two fixations a known angle apart); 0: none, the
    // eye's own size gives the scale.
    double calibrationPxPerDegree = 0;
    // The iris's diameter in pixels when the operator measured it; 0: as measured in the picture.
    double irisDiameterPx = 0;
    // The iris's diameter as a multiple of the pupil's when the picture gave none; 0: the default.
    double irisToPupilRatio = 0;
    double minFastPhaseDegS = NystagmusOptions{}.minFastPhaseDegS;
    double minFastPhaseAccelDegS2 = NystagmusOptions{}.minFastPhaseAccelDegS2;
    double minFastPhaseAmplitudeDeg = NystagmusOptions{}.minFastPhaseAmplitudeDeg;
    double minFastPhaseGapS = NystagmusOptions{}.minFastPhaseGapS;
    double noiseFactor = NystagmusOptions{}.noiseFactor;
    double windowS = NystagmusOptions{}.windowS;

    bool operator==(const AnalysisSettings&) const = default;
};

AnalysisSettings ParseAnalysisSettings(std::string_view text);
std::string SerializeAnalysisSettings(const AnalysisSettings& settings);

// The file in folder (the settings file's folder); the defaults when there is none or it cannot
// be read.
AnalysisSettings LoadAnalysisSettings(const std::filesystem::path& folder);
// Replaces the file as a whole; "" or the reason.
std::string SaveAnalysisSettings(const std::filesystem::path& folder,
                                 const AnalysisSettings& settings);
// Turns the live marking on or off in the file, its other settings kept; "" or the reason. A
// file that is there but cannot be read is left alone (its settings would be lost).
std::string SaveLiveMarking(const std::filesystem::path& folder, bool on);

// Where the scale came from.
enum class ScaleSource { PupilSize = 0, IrisSetting = 1, Calibration = 2, IrisMeasured = 3 };

// Pixels a degree for an eye whose median pupil diameter and median measured iris diameter (0:
// none) are given: the calibration when there is one, else the operator's iris, else the iris
// measured in the picture, else the pupil times the iris-to-pupil ratio. 0 when nothing tells.
double PixelsPerDegreeFor(const AnalysisSettings& settings, double medianPupilDiameterPx,
                          double measuredIrisDiameterPx, ScaleSource* source = nullptr);

NystagmusOptions NystagmusOptionsFor(const AnalysisSettings& settings, double pxPerDegree);
