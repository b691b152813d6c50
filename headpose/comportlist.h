// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The serial ports the capture menu offers.

// One serial port found on the system.
struct DiscoveredPort {
    int number = 0;     // COM number
    std::string label;  // "COM%d( %s)"
};

// Discovered COM ports: the numbers in descending order, zero-terminated (nine at most), and
// their labels "COM%d( %s)" in discovery order.
struct ComPortList {
    std::array<int, 9> ports{};
    std::array<std::string, 10> names{};
};

// "COM%d( %s)" of a COM number, its device name and its description ("?" when there is none).
std::string ComPortLabel(int number, std::string_view device, std::string_view description);
// The nine highest numbers, descending and zero-terminated, and their labels in discovery order.
ComPortList ComPortTables(const std::vector<DiscoveredPort>& found);
// The serial ports present.
ComPortList ListComPorts();
// Start-up: with a serial gyro selected and its configured port not in the list, takes the
// highest port listed ("0" when there is none).
void ChooseStartupComPort(const ComPortList& list);
