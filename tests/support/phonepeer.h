// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

#include "headpose/phonereceiver.h"

// The phone's side of the receiver's UDP port on this machine. Plain sockets: Qt's would look up
// a proxy on a thread of its own first.

// Sends one datagram to 127.0.0.1 on the phone port; the bytes sent, or -1.
inline long SendToPhonePort(const char* data, std::size_t size) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(kPhonePort);
    const long sent = ::sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(s);
    return sent;
}

// True when the phone port can be bound right now (plain bind, no address reuse).
inline bool PhonePortIsFree() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(kPhonePort);
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}
