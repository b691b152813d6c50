#include "headpose/phonereceiver.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <span>

#include "headpose/headpose.h"
#include "headpose/sensorframes.h"
#include "headpose/sensorreaders.h"
#include "platform/messageseam.h"

std::atomic<int> g_phoneDropped{0};

namespace {
// A waiting receive looks at the stop request this often, so port 1108 is released promptly.
constexpr int kStopPollMs = 100;
// Interfaces come and go (Wi-Fi); a refused sender triggers a fresh look at most this often.
constexpr auto kSubnetRefresh = std::chrono::seconds(2);

std::mutex g_testNetworksMutex;  // guards the two below; set by tests, read at receiver start
bool g_useTestNetworks = false;
std::vector<Ipv4Subnet> g_testNetworks;

bool Stopped(unsigned generation) {
    return !g_phoneRun.load() || ReaderGeneration() != generation;
}
}  // namespace

void SetPhoneTrustedNetworksForTest(std::vector<Ipv4Subnet> subnets) {
    std::lock_guard lock(g_testNetworksMutex);
    g_useTestNetworks = true;
    g_testNetworks = std::move(subnets);
}

void UseRealPhoneTrustedNetworks() {
    std::lock_guard lock(g_testNetworksMutex);
    g_useTestNetworks = false;
    g_testNetworks.clear();
}

bool SenderInLocalNetwork(std::uint32_t address, const std::vector<Ipv4Subnet>& subnets) {
    for (const Ipv4Subnet& s : subnets) {
        if (s.mask != 0 && (address & s.mask) == (s.address & s.mask))
            return true;
    }
    return false;
}

std::vector<Ipv4Subnet> LocalIPv4Subnets() {
    {
        std::lock_guard lock(g_testNetworksMutex);
        if (g_useTestNetworks)
            return g_testNetworks;
    }
    // The whole loopback network, whatever the loopback interface is configured with.
    std::vector<Ipv4Subnet> subnets = {{0x7F000000u, 0xFF000000u}};
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            subnets.push_back({entry.ip().toIPv4Address(), entry.netmask().toIPv4Address()});
        }
    }
    return subnets;
}

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> addresses;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(a.toString().toStdString());
    }
    return addresses;
}

std::string PhoneSetupText(const std::vector<std::string>& addresses) {
    std::string text = "Set your phone as follows.\n\n";
    for (const std::string& a : addresses) {
        if (a.find("127") != std::string::npos)
            continue;
        text += "IP adress : " + a + "\n";
    }
    text += "\nPort number : " + std::to_string(kPhonePort);
    return text;
}

void ShowPhoneSetup() {
    ShowMessage(PhoneSetupText(LocalIPv4Addresses()), MessageButtons::Ok);
}

int RunPhoneReceiver(unsigned generation) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -3;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(kPhonePort));
    // No address reuse: a second receiver must fail here and leave the first in charge.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(s);
        return -3;
    }
    g_phoneRun = true;
    g_phoneDropped = 0;

    PhoneDatagramDecoder decoder;
    std::vector<Ipv4Subnet> subnets = LocalIPv4Subnets();
    auto subnetsTaken = std::chrono::steady_clock::now();
    std::string lastStatus;
    int result = 0;
    while (true) {
        if (Stopped(generation))
            break;
        pollfd p{s, POLLIN, 0};
        const int ready = ::poll(&p, 1, kStopPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        // One byte more than a datagram may hold, and MSG_TRUNC reports the true length, so an
        // overlong datagram is seen as such instead of being cut to size.
        std::array<std::uint8_t, kPhoneDatagramMax + 1> buffer{};
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length =
            ready < 0 ? -1
                      : ::recvfrom(s, buffer.data(), kPhoneDatagramMax, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (length >= 0 && from.sin_family == AF_INET) {
            const std::uint32_t sender = ntohl(from.sin_addr.s_addr);
            bool allowed = SenderInLocalNetwork(sender, subnets);
            if (!allowed && std::chrono::steady_clock::now() - subnetsTaken > kSubnetRefresh) {
                subnets = LocalIPv4Subnets();
                subnetsTaken = std::chrono::steady_clock::now();
                allowed = SenderInLocalNetwork(sender, subnets);
            }
            if (!allowed) {
                const int dropped = g_phoneDropped.fetch_add(1) + 1;
                g_sensorStatus.Set(lastStatus + " dropped:" + std::to_string(dropped));
                continue;
            }
        }
        if (length < 0 || static_cast<std::size_t>(length) > kPhoneDatagramMax) {
            // The flag says "a receiver holds the port"; this one is about to let go of it.
            g_phoneRun = false;
            ShowDeviceError("recvformエラー");
            result = -4;
            break;
        }
        const std::span<const std::uint8_t> datagram(buffer.data(),
                                                     static_cast<std::size_t>(length));
        if (const auto q = decoder.Decode(datagram)) {
            ApplySensorQuaternion(*q);
            g_sensorSamplesApplied.fetch_add(1, std::memory_order_relaxed);
        }
        lastStatus = PhoneStatus(datagram);
        const int dropped = g_phoneDropped.load();
        g_sensorStatus.Set(dropped > 0 ? lastStatus + " dropped:" + std::to_string(dropped)
                                       : lastStatus);
    }
    ::close(s);
    return result;
}
