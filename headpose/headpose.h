#pragma once

#include <string>

// Head-pose state: the conversion of sensor samples, the sensor directions, the manual presets
// and the heading zeroing. (Being built out; the names below are fixed.)

// The axis mapping text of sensor direction k (1 to 8); any other k gives direction 8's.
std::string AxisMapForDirection(int k);
// Sets g_axisMap (UI thread).
void SetAxisMap(const std::string& map);
std::string AxisMap();
