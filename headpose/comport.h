// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/serialports.h"

// One open device per COM number (1 to 256), opened and closed by the reader that uses it.
// Reads and writes wait at most the port's time-outs (1000 ms).

// A stop request that a waiting read polls, so that a stopping reader does not sit out its
// full time-out; empty means never.
using StopCheck = std::function<bool()>;

// The open COM ports of one owner (the head-pose hub), by number. The serial reader opens,
// uses and closes them from its thread, one reader at a time; the UI thread and tests ask
// whether a port is open.
class ComPortTable {
public:
    ComPortTable() = default;
    // Whatever is still open is closed.
    ~ComPortTable();
    ComPortTable(const ComPortTable&) = delete;
    ComPortTable& operator=(const ComPortTable&) = delete;

    // 0 opened; 1 n not in 1..256; 2 already open; 3 the device cannot be opened (missing, or in
    // use by another program or table). Then applies the line settings and the time-outs.
    int OpenComPort(int n);
    // 0 done; 1 port not open or n out of range; 2 the system call failed.
    int ApplyLineSettings(int n);   // 115200 8N1, raw, no flow control, DTR off, RTS on
    int ApplyReadTimeouts(int n);   // 1000 ms for a whole read
    int ApplyWriteTimeouts(int n);  // 1000 ms for a whole write
    // Closes the port; true when it was open and is now marked closed.
    bool Close(int n);
    bool IsOpen(int n) const;

    // Reads up to size bytes, returning when all have arrived, the read time-out has passed
    // since the call, or stop() became true; returns the number of bytes read (short on time-out
    // or error).
    std::size_t Read(int n, std::uint8_t* data, std::size_t size, const StopCheck& stop = {});
    // Writes the bytes within the write time-out; returns the number written.
    std::size_t Write(int n, const std::uint8_t* data, std::size_t size);
    // The M5StickC Plus start command, one byte per write.
    void SendStartCommand(int n);
    // Discards what has been received and not yet read.
    void PurgeInput(int n);
    // Bytes waiting in the receive queue (0 when the port is not open).
    int InputCount(int n) const;

private:
    // Each field is written by the reader thread that opens or closes the port (under m_mutex)
    // and read by any thread.
    struct Port {
        std::atomic<int> fd{-1};
        std::atomic<bool> open{false};
        std::atomic<int> readTimeoutMs{0};
        std::atomic<int> writeTimeoutMs{0};
    };
    // The descriptor of an open port, or -1.
    int Handle(int n) const;

    std::mutex m_mutex;  // makes the opening and closing of a number atomic (reader thread, UI)
    std::array<Port, kMaxComNumber + 1> m_ports{};
};

// Sleeps ms milliseconds, or less when stop() becomes true; true when it was stopped.
bool WaitMs(int ms, const StopCheck& stop = {});
