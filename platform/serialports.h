// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// COM numbers (1 to 256) stay the names of serial ports in the settings and the menus; each
// names a device node by a fixed rule: 1-100 ttyUSB0-99, 101-200 ttyACM0-99, 201-256 ttyS0-55.
inline constexpr int kMaxComNumber = 256;

// "ttyUSB0" for 1 and so on; empty for a number outside 1..256.
std::string ComDeviceName(int n);
// The device path of COM number n ("/dev/ttyUSB0" for 1), or the path a test has put in its
// place; empty for a number outside 1..256.
std::string ComDevicePath(int n);
// The COM number of a device name ("ttyACM2" or "/dev/ttyACM2" gives 103); 0 when the device
// has no COM number.
int ComNumberForDevice(std::string_view device);

// Makes COM number n open another device node (a pseudo-terminal in tests); an empty path
// restores the rule. Not meant for the program itself.
void SetComDevicePathOverride(int n, const std::string& path);
