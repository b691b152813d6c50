// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// The built-in sources for a machine without hardware (a first start, a demonstration): the demo
// camera and the simulated head sensor, as values of "Camera Number:" and "Sensor Mode ...:".
// Both settings are read by digit tests ("9" is the network camera; "0" to "3" name the sensor
// sources), so neither value carries one of those digits; 7 also lies beyond the five local
// camera items of the menu.
inline constexpr int kDemoCameraNumber = 7;
inline constexpr int kSimulatedSensorMode = 5;
inline constexpr char kSimulatedSensorModeText[] = "5";

// True when a sensor-mode text names the simulated head: it holds the "5" and none of the digits
// of the other sources, which win wherever the text is tested ("15" is the M5StickC Plus).
constexpr bool IsSimulatedSensorModeText(std::string_view text) {
    return text.find('5') != std::string_view::npos &&
           text.find_first_of("0123") == std::string_view::npos;
}
