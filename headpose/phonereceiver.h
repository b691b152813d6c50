#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The receiver body of a reader generation (see StopSensorReaders).
int RunPhoneReceiver(unsigned generation);
