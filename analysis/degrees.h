// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "analysis/nystagmus.h"

// From pupil pixels to degrees of eye rotation. The eye turns about a centre behind the pupil, so
// the pupil's picture moves by R sin(angle), R the rotation radius in pixels; near straight ahead
// that is R * pi / 180 pixels a degree.

// A human iris is about 11.7 mm across (horizontal visible iris diameter of adults).
inline constexpr double kIrisDiameterMm = 11.7;
// The eye turns about a centre some 12 mm behind the pupil (the entrance pupil's radius of
// rotation, a little less than the eye's 13.5 mm centre because the pupil lies in front of it).
inline constexpr double kPupilRotationRadiusMm = 12.0;
// When the picture shows no iris to measure: the iris is taken as this many times the pupil's
// diameter. Pupils in the dark of a goggle are wide (about 5 to 6 mm), so an 11.7 mm iris is
// about 2.2 pupils.
inline constexpr double kDefaultIrisToPupilRatio = 2.2;

// Rotation radius and pixels a degree from the iris's diameter in pixels.
double RotationRadiusPx(double irisDiameterPx);
double PixelsPerDegreeFromIris(double irisDiameterPx);
// The iris's diameter in pixels when only the pupil's is known (the ratio: 0 for the default).
double IrisDiameterFromPupil(double pupilDiameterPx, double irisToPupilRatio = 0);

// The angle in degrees of a pupil offset (pixels from the straight-ahead position) for a rotation
// radius in pixels; offsets beyond the radius give +-90.
double OffsetToDegrees(double offsetPx, double rotationRadiusPx);

// Calibration: the patient looked at two targets angleDeg apart; a and b are the pupil's mean
// positions at the two fixations. Gives pixels a degree (near straight ahead), 0 when the two
// fixations cannot give one (the same place, no angle).
double PixelsPerDegreeFromFixations(double ax, double ay, double bx, double by, double angleDeg);

// The median position of the visible frames whose time lies in [fromS, toS]: a fixation marked on
// the trace. False when none is visible there.
bool FixationPosition(const std::vector<EyeSample>& trace, double fromS, double toS, double& x,
                      double& y);
