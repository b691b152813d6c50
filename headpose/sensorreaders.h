#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Discovered COM ports: the numbers in descending order, zero-terminated (nine at most), and
// their labels "COM%d( %s)" in discovery order. Written by the UI thread.
extern std::array<int, 9> g_comPorts;
extern std::array<std::string, 10> g_comNames;

// Run flag of the serial readers: set by a reader when it starts, cleared by the UI thread (and
// the recording thread when a recording ends) to stop it.
extern std::atomic<bool> g_serialRun;
// Run flag of the phone receiver: set once its socket is bound, cleared by the UI to stop it.
extern std::atomic<bool> g_phoneRun;
// Run flag of the simulated head: set by its reader while it runs, cleared by the UI to stop it.
extern std::atomic<bool> g_simulatedHeadRun;
// Ctrl and Shift both down: kept by the UI thread, read by the M5StickC Plus reader.
extern std::atomic<bool> g_ctrlShiftDown;
// Samples handed to the head pose by any reader since start (statistics and tests).
extern std::atomic<std::uint64_t> g_sensorSamplesApplied;

// The UI thread reports the keyboard modifiers here; a press is remembered until a reader asks,
// so a short Ctrl+Shift between two frames is not lost.
void NoteKeyboardModifiers(bool ctrl, bool shift);
// Down now or pressed since the previous query (reader threads).
bool QueryCtrlShift();

// One serial port found on the system.
struct DiscoveredPort {
    int number = 0;     // COM number
    std::string label;  // "COM%d( %s)"
};
// "COM%d( %s)" of a COM number, its device name and its description ("?" when there is none).
std::string ComPortLabel(int number, std::string_view device, std::string_view description);
// Fills g_comPorts with the nine highest numbers, descending and zero-terminated, and g_comNames
// with their labels in discovery order.
void FillComPortTables(const std::vector<DiscoveredPort>& found);
// Lists the serial ports present and fills g_comPorts and g_comNames.
void EnumerateComPorts();
// Start-up: with a serial gyro selected and its configured port not present, takes the highest
// port found ("0" when there is none).
void ChooseStartupComPort();

// The reader bodies; each returns when stopped. The serial readers return 0; the phone receiver
// 0 when stopped, -3 when port 1108 cannot be bound, -4 after a receive error.
int M5StickReaderThread();
int Mpu6050ReaderThread();
int PhoneReceiverThread();
int SimulatedHeadThread();

// Start a reader on a thread of its own (UI thread). A reader started while another holds the
// same port or UDP port ends at once, leaving the first in charge.
void StartM5StickReader();
void StartMpu6050Reader();
void StartPhoneReceiver();
void StartSimulatedHead();
// Clears the run flags; also stops readers that have been started but not yet set their flag.
void StopSensorReaders();
// StopSensorReaders, then waits until every reader thread has ended (menu restarts and exit).
void StopAndJoinSensorReaders();

// The generation the readers started now belong to; StopSensorReaders moves on to the next.
unsigned ReaderGeneration();
