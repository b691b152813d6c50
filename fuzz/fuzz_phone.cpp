// SPDX-License-Identifier: GPL-3.0-or-later
// The phone datagram decoder on arbitrary datagrams. The input is cut into datagrams at 0xFF
// bytes so one run feeds the decoder a sequence (fields keep their numbers between datagrams).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "headpose/headposehub.h"
#include "headpose/sensorframes.h"
#include "platform/serialports.h"

namespace {
// The pose the valid frames are applied to, as a reader applies them.
HeadPoseHub& Hub() {
    static HeadPoseHub hub;
    return hub;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PhoneDatagramDecoder decoder;
    std::size_t start = 0;
    while (start <= size) {
        std::size_t end = start;
        while (end < size && data[end] != 0xFF)
            ++end;
        const std::span<const std::uint8_t> datagram(data + start, end - start);
        if (PhoneStatus(datagram).size() != 23)
            std::abort();
        const bool phone = datagram.size() >= 2 && datagram[0] == 'Q' && datagram[1] == ':';
        const auto q = decoder.Decode(datagram);
        if (q.has_value() != phone)
            std::abort();
        if (q) {
            if (!std::isfinite(q->w) || !std::isfinite(q->x) || !std::isfinite(q->y) ||
                !std::isfinite(q->z))
                std::abort();
            Hub().ApplySensorQuaternion(*q);
        }
        // The same bytes as a device name: a COM number must name that device again.
        const std::string_view name(reinterpret_cast<const char*>(datagram.data()),
                                    datagram.size());
        if (const int n = ComNumberForDevice(name); n != 0) {
            const std::string_view base = name.substr(name.rfind('/') + 1);
            if (ComDeviceName(n) != base)
                std::abort();
        }
        start = end + 1;
    }
    return 0;
}
