// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <span>

#include "headpose/sensorframes.h"
#include "headpose/sensorsink.h"
#include "platform/messageseam.h"
#include "platform/threadpriority.h"

namespace {
// A waiting receive looks at the stop request this often, so port 1108 is released promptly.
constexpr int kStopPollMs = 100;
}  // namespace

bool PhoneDatagramTaken(std::uint32_t /*sender*/, long length) {
    return length >= 0 && static_cast<std::size_t>(length) <= kPhoneDatagramMax;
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

void PhoneReceiver::Start() {
    if (m_thread.InCharge())
        return;
    m_thread.Start([this] { Body(); });
}

int PhoneReceiver::Run() {
    return m_thread.RunHere([this] { return Body(); });
}

int PhoneReceiver::Body() {
    // The head pose goes into the recording's frames: its reader is served like the recording.
    const ScopedThreadNice priority(kRecordingNice);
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
    m_bound = true;

    PhoneDatagramDecoder decoder;
    int result = 0;
    while (true) {
        if (!m_thread.RunWanted())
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
        if (!PhoneDatagramTaken(ntohl(from.sin_addr.s_addr), static_cast<long>(length))) {
            // The flag says "a receiver holds the port"; this one is about to let go of it.
            m_bound = false;
            ShowDeviceError("recvformエラー");
            result = -4;
            break;
        }
        const std::span<const std::uint8_t> datagram(buffer.data(),
                                                     static_cast<std::size_t>(length));
        if (const auto q = decoder.Decode(datagram)) {
            m_sink.ApplySensorQuaternion(*q);
        }
        m_sink.SetStatus(PhoneStatus(datagram));
    }
    ::close(s);
    m_bound = false;
    return result;
}
