#pragma once

#include <array>
#include <string>

// Discovered COM ports: the numbers in descending order, zero-terminated (nine at most), and
// their labels "COM%d( %s)" in discovery order. Written by the UI thread.
extern std::array<int, 9> g_comPorts;
extern std::array<std::string, 10> g_comNames;

// Lists the serial ports present and fills g_comPorts and g_comNames.
void EnumerateComPorts();

// Clears the run flags of the serial readers and the phone receiver and waits until their
// threads have ended (used at exit).
void StopAndJoinSensorReaders();
