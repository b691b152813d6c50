// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <mutex>

#include "headpose/headpose.h"
#include "headpose/readerthread.h"

class SensorSink;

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

// The simulated head's reader: applies a sample every 20 ms while its run flag is set and the
// sensor mode is the simulated head's.
class SimulatedHead {
public:
    explicit SimulatedHead(SensorSink& sink) : m_sink(sink) {}
    ~SimulatedHead() { m_thread.StopAndJoin(); }
    SimulatedHead(const SimulatedHead&) = delete;
    SimulatedHead& operator=(const SimulatedHead&) = delete;

    // Starts the reader (UI thread); one that runs for the simulated head stays in charge.
    void Start();
    void Stop() { m_thread.Stop(); }
    void StopAndJoin() { m_thread.StopAndJoin(); }
    // The reader applies samples.
    bool Running() const { return m_active.load(); }

    // The body on the caller's thread: 0 when stopped, -3 when another run kept the slot (it
    // stays in charge).
    int Run();

private:
    int Body();

    SensorSink& m_sink;
    // Held by the running body for its whole run: one simulated head at a time, as one phone
    // receiver holds its port.
    std::mutex m_slot;
    std::atomic<bool> m_active{false};  // set by the reader thread while it holds the slot
    ReaderThread m_thread;              // last: ends before the members above go
};
