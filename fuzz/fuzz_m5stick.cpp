// SPDX-License-Identifier: GPL-3.0-or-later
// The M5StickC Plus frame parser on arbitrary bytes, read the way the reader reads a stream:
// 48-byte frames, resynchronisation on a bad header, every valid frame applied.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "headpose/headposehub.h"
#include "headpose/sensorframes.h"

namespace {
// The pose the valid frames are applied to, as a reader applies them.
HeadPoseHub& Hub() {
    static HeadPoseHub hub;
    return hub;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + kM5StickFrameSize <= size) {
        std::span<const std::uint8_t, kM5StickFrameSize> frame(data + at, kM5StickFrameSize);
        at += kM5StickFrameSize;
        if (M5StickStatus(frame).size() != 35)
            std::abort();
        if (const auto q = ParseM5StickFrame(frame)) {
            // Whatever the floats, what reaches the head pose is a number.
            if (!HasM5StickHeader(frame) || !std::isfinite(q->w) || !std::isfinite(q->x) ||
                !std::isfinite(q->y) || !std::isfinite(q->z))
                std::abort();
            Hub().ApplySensorQuaternion(*q);
        } else if (!HasM5StickHeader(frame)) {
            const std::size_t skip = M5StickResyncSkip(frame);
            if (skip < 1 || skip > 46)
                std::abort();
            at += skip;
        }
    }
    return 0;
}
