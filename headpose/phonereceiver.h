// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "headpose/readerthread.h"

class SensorSink;

// The phone as head-position sensor: text datagrams on UDP port 1108.

inline constexpr int kPhonePort = 1108;

// Whether the receiver takes a datagram of this length (negative: the receive failed) from this
// sender (IPv4, host byte order); one it does not take ends the receiver with "recvformエラー".
// The sender plays no part: a phone on a routed Wi-Fi network moves the figure as well as one
// on the workstation's own network.
bool PhoneDatagramTaken(std::uint32_t sender, long length);

// The workstation's IPv4 addresses as dotted text, in interface order.
std::vector<std::string> LocalIPv4Addresses();
// The text that tells the operator what to enter on the phone; an address containing "127"
// anywhere is left out.
std::string PhoneSetupText(const std::vector<std::string>& addresses);
// Shows that text in a message box.
void ShowPhoneSetup();

// The receiver of the phone's datagrams on port 1108. The port is bound without address reuse:
// a second receiver fails to bind and leaves the first in charge.
class PhoneReceiver {
public:
    explicit PhoneReceiver(SensorSink& sink) : m_sink(sink) {}
    ~PhoneReceiver() { m_thread.StopAndJoin(); }
    PhoneReceiver(const PhoneReceiver&) = delete;
    PhoneReceiver& operator=(const PhoneReceiver&) = delete;

    // Starts the receiver (UI thread); one that runs and has not been told to stop stays.
    void Start();
    // Clears the run flag: a waiting receive sees it within 100 ms and lets the port go.
    void Stop() { m_thread.Stop(); }
    void StopAndJoin() { m_thread.StopAndJoin(); }
    // The receiver holds port 1108.
    bool Running() const { return m_bound.load(); }

    // The body on the caller's thread: 0 when stopped, -3 when port 1108 cannot be bound, -4
    // after a receive error.
    int Run();

private:
    int Body();

    SensorSink& m_sink;
    std::atomic<bool> m_bound{false};  // set by the receiving thread while it holds the port
    ReaderThread m_thread;             // last: ends before the members above go
};
