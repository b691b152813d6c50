// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include "headpose/readerthread.h"

class ComPortTable;
class SensorSink;

// The two serial gyros; their frames differ, their reading does not.
enum class SerialGyro { M5Stick, Mpu6050 };

// The serial gyro reader: opens the COM port of the settings, starts the device and hands every
// frame to one read loop for both frame types, until stopped, the sensor mode no longer chooses
// its gyro, or (M5StickC Plus) Ctrl+Shift asks for the start command again.
class SerialGyroReader {
public:
    // The ports are opened in its owner's table, which outlives the reader.
    SerialGyroReader(SensorSink& sink, ComPortTable& ports) : m_sink(sink), m_ports(ports) {}
    ~SerialGyroReader() { m_thread.StopAndJoin(); }
    SerialGyroReader(const SerialGyroReader&) = delete;
    SerialGyroReader& operator=(const SerialGyroReader&) = delete;

    // Starts the reader of this gyro (UI thread). One that runs for the same gyro and port stays
    // in charge; any other is stopped and awaited first.
    void Start(SerialGyro gyro);
    // Clears the run flag: the reader closes its port within a read's poll (UI thread).
    void Stop() { m_thread.Stop(); }
    void StopAndJoin() { m_thread.StopAndJoin(); }
    // The reader holds its port and reads.
    bool Running() const { return m_active.load(); }

    // The body on the caller's thread; returns 0 when stopped or when the port does not open.
    int Run(SerialGyro gyro);

private:
    int Body(SerialGyro gyro, int port);

    SensorSink& m_sink;
    ComPortTable& m_ports;
    SerialGyro m_gyro = SerialGyro::M5Stick;  // of the last start (UI thread)
    int m_port = 0;                           // of the last start (UI thread)
    std::atomic<bool> m_active{false};        // set by the reader thread while it holds its port
    ReaderThread m_thread;                    // last: ends before the members above go
};
