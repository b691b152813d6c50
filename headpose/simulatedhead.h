#pragma once

#include "headpose/headpose.h"

// The simulated head sensor, for a demonstration without a gyro: a head that turns slowly from
// side to side and nods a little, reported as a sensor worn in the default direction (2) reports
// it, so the figure turns about its vertical axis with that direction.

inline constexpr double kSimulatedTurnDegrees = 25.0;  // to each side
inline constexpr double kSimulatedTurnSeconds = 10.0;  // one swing there and back
inline constexpr double kSimulatedNodDegrees = 8.0;
inline constexpr double kSimulatedNodSeconds = 6.3;
// A sample every 20 ms, as the gyros send them.
inline constexpr int kSimulatedSampleMs = 20;

// The head's turn (about the figure's vertical axis) and nod at t seconds, in degrees.
double SimulatedTurnDegrees(double seconds);
double SimulatedNodDegrees(double seconds);
// The raw sensor sample at t seconds (before reference and axis mapping).
Quaternion SimulatedHeadQuaternion(double seconds);

// The reader body of a reader generation (see StopSensorReaders): applies a sample every 20 ms
// while its run flag is set, its generation current and the sensor mode the simulated head's.
// Returns 0 when stopped, -3 when another simulated head kept running (it stays in charge).
int RunSimulatedHead(unsigned generation);
