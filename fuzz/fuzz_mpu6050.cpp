// The MPU6050 frame parser on arbitrary bytes, read as a stream of 14-byte frames.

#include <cstdint>
#include <cstdlib>

#include "headpose/headpose.h"
#include "headpose/sensorframes.h"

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
            ApplySensorQuaternion(*q);
        } else {
            const std::size_t skip = Mpu6050ResyncSkip(frame);
            if (skip < 1 || skip > 13)
                std::abort();
            at += skip;
        }
    }
    return 0;
}
