// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

struct SwsContext;

// Turns 8-bit BGR pictures of one size into planar YUV 4:2:0 for the encoder. The result is byte
// for byte that of libswscale's own converter for this pair of formats, so the files do not
// change; on processors with AVX2 it is computed several times faster. Whether the quick path
// gives the same bytes as the library is tried once, on a picture of the size to be written:
// where it does not (another library or another processor), every picture goes to the library.
// Lives in the video module; used from one thread at a time.
class BgrToYuv420 {
public:
    BgrToYuv420(int width, int height);
    ~BgrToYuv420();
    BgrToYuv420(const BgrToYuv420&) = delete;
    BgrToYuv420& operator=(const BgrToYuv420&) = delete;

    // False when the library could not make a converter for this size.
    bool Valid() const { return m_scale != nullptr; }
    // True when the pictures are converted by the quick path.
    bool Quick() const { return m_quick; }

    void Convert(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                 const int strides[3]) const;
    // Always through the library: what Convert must give.
    void ConvertWithLibrary(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                            const int strides[3]) const;

private:
    void ConvertQuickly(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                        const int strides[3]) const;
    bool QuickPathAgrees() const;

    int m_width;
    int m_height;
    SwsContext* m_scale = nullptr;
    bool m_quick = false;
};
