#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The phone as head-position sensor: text datagrams on UDP port 1108.

inline constexpr int kPhonePort = 1108;

// Datagrams dropped by the running receiver because their sender is outside the local networks
// (written by the receiver, read by the UI and tests).
extern std::atomic<int> g_phoneDropped;

// An IPv4 network of the workstation, in host byte order.
struct Ipv4Subnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};
// Only a phone on the clinic's own network may move the head figure: the sender must lie in one of
// the subnets (LocalIPv4Subnets: loopback and the networks of the workstation's interfaces).
bool SenderInLocalNetwork(std::uint32_t address, const std::vector<Ipv4Subnet>& subnets);
std::vector<Ipv4Subnet> LocalIPv4Subnets();
// Tests stand in for a phone outside the local networks: the receivers started afterwards trust
// only these networks (loopback included only when listed). Nothing restores the real ones.
void SetPhoneTrustedNetworksForTest(std::vector<Ipv4Subnet> subnets);
void UseRealPhoneTrustedNetworks();

// The workstation's IPv4 addresses as dotted text, in interface order.
std::vector<std::string> LocalIPv4Addresses();
// The text that tells the operator what to enter on the phone; an address containing "127"
// anywhere is left out.
std::string PhoneSetupText(const std::vector<std::string>& addresses);
// Shows that text in a message box.
void ShowPhoneSetup();

// The receiver body of a reader generation (see StopSensorReaders).
int RunPhoneReceiver(unsigned generation);
