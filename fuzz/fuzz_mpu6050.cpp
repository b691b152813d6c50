// SPDX-License-Identifier: GPL-3.0-or-later
// The MPU6050 frame parser on arbitrary bytes, read the way the reader reads a stream: 14-byte
// frames, one byte skipped after a bad header, every valid frame applied.

#include <cstdint>
#include <cstdlib>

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
    while (at + kMpu6050FrameSize <= size) {
        std::span<const std::uint8_t, kMpu6050FrameSize> frame(data + at, kMpu6050FrameSize);
        at += kMpu6050FrameSize;
        if (Mpu6050Status(frame).size() != 35)
            std::abort();
        if (const auto q = ParseMpu6050Frame(frame)) {
            // Sixteen bits in units of 1/16384 cover [-2, 2) and nothing else.
            for (const float v : {q->w, q->x, q->y, q->z}) {
                if (!(v >= -2.0f && v < 2.0f))
                    std::abort();
            }
            Hub().ApplySensorQuaternion(*q);
        } else {
            at += 1;  // out of step: the reader moves on by one byte
        }
    }
    return 0;
}
