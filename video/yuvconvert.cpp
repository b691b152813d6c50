// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/yuvconvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIRAVO_YUV_AVX2 1
#endif

// libswscale converts BGR24 to YUV420P unscaled in two ways, and this repeats both exactly:
// - the first and the last two rows: Y of each pixel, U and V of the top-left pixel of each
//   2x2 block, each a sum of products shifted right by 15;
// - the rows between: Y as two partial sums each shifted right by 8, added and shifted by 7;
//   U and V of the rounded average of the block, computed the same way.
// The coefficients are BT.601's in studio range, at 15 bits.
namespace {
constexpr int kRY = static_cast<int>(0.299 * 219 / 255 * (1 << 15) + 0.5);
constexpr int kGY = static_cast<int>(0.587 * 219 / 255 * (1 << 15) + 0.5);
constexpr int kBY = static_cast<int>(0.114 * 219 / 255 * (1 << 15) + 0.5);
constexpr int kRU = -static_cast<int>(0.169 * 224 / 255 * (1 << 15) + 0.5);
constexpr int kGU = -static_cast<int>(0.331 * 224 / 255 * (1 << 15) + 0.5);
constexpr int kBU = static_cast<int>(0.500 * 224 / 255 * (1 << 15) + 0.5);
constexpr int kRV = static_cast<int>(0.500 * 224 / 255 * (1 << 15) + 0.5);
constexpr int kGV = -static_cast<int>(0.419 * 224 / 255 * (1 << 15) + 0.5);
constexpr int kBV = -static_cast<int>(0.081 * 224 / 255 * (1 << 15) + 0.5);

struct Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

// Two rows of the outer kind: rows y and y + 1 of the picture, chroma row y / 2.
void OuterRows(const uint8_t* row0, const uint8_t* row1, Planes out, int lumaStride, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = row0 + 3 * x;
        out.y[x] = static_cast<uint8_t>(((kRY * p[2] + kGY * p[1] + kBY * p[0]) >> 15) + 16);
        if (!(x & 1)) {
            out.u[x / 2] =
                static_cast<uint8_t>(((kRU * p[2] + kGU * p[1] + kBU * p[0]) >> 15) + 128);
            out.v[x / 2] =
                static_cast<uint8_t>(((kRV * p[2] + kGV * p[1] + kBV * p[0]) >> 15) + 128);
        }
        const uint8_t* q = row1 + 3 * x;
        out.y[lumaStride + x] =
            static_cast<uint8_t>(((kRY * q[2] + kGY * q[1] + kBY * q[0]) >> 15) + 16);
    }
}

uint8_t InnerLuma(const uint8_t* p) {
    return static_cast<uint8_t>(((((p[0] * kBY + p[1] * kGY) >> 8) + ((p[2] * kRY) >> 8)) >> 7) +
                                16);
}

int Average(int a, int b) {
    return (a + b + 1) >> 1;
}

int8_t Saturated(int value) {
    return static_cast<int8_t>(value < -128 ? -128 : value > 127 ? 127 : value);
}

// U and V of the block whose top-left pixel p0 is in the upper row, p1 below it.
void InnerChroma(const uint8_t* p0, const uint8_t* p1, uint8_t& u, uint8_t& v) {
    const int b = Average(Average(p0[0], p1[0]), Average(p0[3], p1[3]));
    const int g = Average(Average(p0[1], p1[1]), Average(p0[4], p1[4]));
    const int r = Average(Average(p0[2], p1[2]), Average(p0[5], p1[5]));
    u = static_cast<uint8_t>(Saturated((((b * kBU + g * kGU) >> 8) + ((r * kRU) >> 8)) >> 7) + 128);
    v = static_cast<uint8_t>(Saturated((((b * kBV + g * kGV) >> 8) + ((r * kRV) >> 8)) >> 7) + 128);
}

#ifdef KIRAVO_YUV_AVX2
// Sixteen pixels at a time. Each 128-bit lane takes four pixels (12 of its 16 bytes), so the last
// load of a group reads 4 bytes past it: the loops stop where that would leave the row.
__attribute__((target("avx2"))) __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The two partial sums of each of four pixels, shifted as the library does; lanes kept apart.
__attribute__((target("avx2"))) __m256i Sums(__m256i pixels, __m256i coefficients) {
    // Pixels 0 and 1, then 2 and 3, of each lane as words b, g, r, 0.
    const __m256i first =
        _mm256_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1, 5, -1, -1, -1, 0, -1, 1, -1, 2,
                         -1, -1, -1, 3, -1, 4, -1, 5, -1, -1, -1);
    const __m256i second =
        _mm256_setr_epi8(6, -1, 7, -1, 8, -1, -1, -1, 9, -1, 10, -1, 11, -1, -1, -1, 6, -1, 7, -1,
                         8, -1, -1, -1, 9, -1, 10, -1, 11, -1, -1, -1);
    const __m256i a =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pixels, first), coefficients), 8);
    const __m256i b =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pixels, second), coefficients), 8);
    return _mm256_srai_epi32(_mm256_hadd_epi32(a, b), 7);
}

__attribute__((target("avx2"))) int InnerLumaRow(const uint8_t* row, uint8_t* out, int width) {
    const __m256i coefficients =
        _mm256_setr_epi16(kBY, kGY, kRY, 0, kBY, kGY, kRY, 0, kBY, kGY, kRY, 0, kBY, kGY, kRY, 0);
    const __m256i offset = _mm256_set1_epi8(16);
    int x = 0;
    for (; 3 * x + 52 <= 3 * width; x += 16) {
        const uint8_t* p = row + 3 * x;
        // Lanes: pixels 0-3 and 8-11, then 4-7 and 12-15, so that the packing keeps the order.
        const __m256i a = Sums(LoadLanes(p, p + 24), coefficients);
        const __m256i b = Sums(LoadLanes(p + 12, p + 36), coefficients);
        const __m256i words = _mm256_packs_epi32(a, b);
        const __m256i bytes = _mm256_adds_epu8(_mm256_packus_epi16(words, words), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
    return x;
}

// The rounded averages of blocks 0-1 and 4-5 from row pointers at block 0, as words b, g, r, 0.
__attribute__((target("avx2"))) __m256i BlockAverages(const uint8_t* upper, const uint8_t* lower,
                                                      __m256i blocks) {
    const __m256i vertical =
        _mm256_avg_epu8(LoadLanes(upper, upper + 24), LoadLanes(lower, lower + 24));
    const __m256i block = _mm256_avg_epu8(vertical, _mm256_srli_si256(vertical, 3));
    return _mm256_shuffle_epi8(block, blocks);
}

// U or V of blocks 0-3 of each lane, from the averages of blocks 0-1 (a) and 2-3 (b).
__attribute__((target("avx2"))) __m256i ChromaSums(__m256i a, __m256i b, __m256i coefficients) {
    const __m256i sa = _mm256_srai_epi32(_mm256_madd_epi16(a, coefficients), 8);
    const __m256i sb = _mm256_srai_epi32(_mm256_madd_epi16(b, coefficients), 8);
    return _mm256_srai_epi32(_mm256_hadd_epi32(sa, sb), 7);
}

// Chroma of sixteen pixels of two rows; returns the first pixel left to do.
__attribute__((target("avx2"))) int InnerChromaRow(const uint8_t* row0, const uint8_t* row1,
                                                   uint8_t* u, uint8_t* v, int width) {
    const __m256i toU =
        _mm256_setr_epi16(kBU, kGU, kRU, 0, kBU, kGU, kRU, 0, kBU, kGU, kRU, 0, kBU, kGU, kRU, 0);
    const __m256i toV =
        _mm256_setr_epi16(kBV, kGV, kRV, 0, kBV, kGV, kRV, 0, kBV, kGV, kRV, 0, kBV, kGV, kRV, 0);
    // Blocks 0 and 1 of each lane (bytes 0-5 and 6-11) as words b, g, r, 0.
    const __m256i blocks =
        _mm256_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 6, -1, 7, -1, 8, -1, -1, -1, 0, -1, 1, -1, 2,
                         -1, -1, -1, 6, -1, 7, -1, 8, -1, -1, -1);
    const __m256i half = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    int x = 0;
    for (; 3 * x + 52 <= 3 * width; x += 16) {
        const int at = 3 * x;
        // Lanes: blocks 0-1 and 4-5, then 2-3 and 6-7.
        const __m256i a = BlockAverages(row0 + at, row1 + at, blocks);
        const __m256i b = BlockAverages(row0 + at + 12, row1 + at + 12, blocks);
        const __m256i words = _mm256_packs_epi32(ChromaSums(a, b, toU), ChromaSums(a, b, toV));
        const __m256i bytes = _mm256_add_epi8(_mm256_packs_epi16(words, words), half);
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, order);
        const __m128i low = _mm256_castsi256_si128(ordered);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(low, low));
    }
    return x;
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}
#endif
}  // namespace

BgrToYuv420::BgrToYuv420(int width, int height) : m_width(width), m_height(height) {
    m_scale = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
#ifdef KIRAVO_YUV_AVX2
    if (!m_scale || width < 2 || height < 4 || width % 2 || height % 2 || !HasAvx2())
        return;
    // Tried once a size: a recording or a trim starts without the trial's few milliseconds.
    static std::mutex triedMutex;
    static std::map<std::pair<int, int>, bool> tried;  // guarded by triedMutex
    std::lock_guard lock(triedMutex);
    const auto [at, isNew] = tried.try_emplace({width, height}, false);
    if (isNew)
        at->second = QuickPathAgrees();
    m_quick = at->second;
#endif
}

BgrToYuv420::~BgrToYuv420() {
    sws_freeContext(m_scale);
}

void BgrToYuv420::Convert(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                          const int strides[3]) const {
    if (m_quick)
        ConvertQuickly(bgr, bgrStride, planes, strides);
    else
        ConvertWithLibrary(bgr, bgrStride, planes, strides);
}

void BgrToYuv420::ConvertWithLibrary(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                                     const int strides[3]) const {
    const uint8_t* source[] = {bgr};
    const int stride[] = {bgrStride};
    sws_scale(m_scale, source, stride, 0, m_height, planes, strides);
}

void BgrToYuv420::ConvertQuickly(const uint8_t* bgr, int bgrStride, uint8_t* const planes[3],
                                 const int strides[3]) const {
#ifdef KIRAVO_YUV_AVX2
    auto rows = [&](int y) {
        return Planes{planes[0] + static_cast<std::ptrdiff_t>(y) * strides[0],
                      planes[1] + static_cast<std::ptrdiff_t>(y / 2) * strides[1],
                      planes[2] + static_cast<std::ptrdiff_t>(y / 2) * strides[2]};
    };
    auto source = [&](int y) { return bgr + static_cast<std::ptrdiff_t>(y) * bgrStride; };
    OuterRows(source(0), source(1), rows(0), strides[0], m_width);
    for (int y = 2; y < m_height - 2; y += 2) {
        const Planes out = rows(y);
        const uint8_t* upper = source(y);
        const uint8_t* lower = source(y + 1);
        for (int half = 0; half < 2; ++half) {
            const uint8_t* row = half ? lower : upper;
            uint8_t* luma = out.y + (half ? strides[0] : 0);
            for (int x = InnerLumaRow(row, luma, m_width); x < m_width; ++x)
                luma[x] = InnerLuma(row + 3 * x);
        }
        for (int x = InnerChromaRow(upper, lower, out.u, out.v, m_width); x < m_width; x += 2)
            InnerChroma(upper + 3 * x, lower + 3 * x, out.u[x / 2], out.v[x / 2]);
    }
    OuterRows(source(m_height - 2), source(m_height - 1), rows(m_height - 2), strides[0], m_width);
#else
    ConvertWithLibrary(bgr, bgrStride, planes, strides);
#endif
}

// A picture of noise, with black and white corners, through both paths.
bool BgrToYuv420::QuickPathAgrees() const {
    cv::Mat picture(m_height, m_width, CV_8UC3);
    cv::RNG(20261216).fill(picture, cv::RNG::UNIFORM, 0, 256);
    picture(cv::Rect(0, 0, m_width / 2, 1)).setTo(cv::Scalar::all(255));
    picture(cv::Rect(m_width / 2, m_height - 1, m_width / 2, 1)).setTo(cv::Scalar::all(0));
    const int strides[] = {m_width, m_width / 2, m_width / 2};
    const std::size_t lumaSize = static_cast<std::size_t>(m_width) * m_height;
    std::vector<uint8_t> library(lumaSize * 3 / 2), quick(lumaSize * 3 / 2);
    auto planesOf = [&](std::vector<uint8_t>& buffer) {
        return std::array<uint8_t*, 3>{buffer.data(), buffer.data() + lumaSize,
                                       buffer.data() + lumaSize + lumaSize / 4};
    };
    const auto libraryPlanes = planesOf(library);
    const auto quickPlanes = planesOf(quick);
    const int stride = static_cast<int>(picture.step[0]);
    ConvertWithLibrary(picture.data, stride, libraryPlanes.data(), strides);
    ConvertQuickly(picture.data, stride, quickPlanes.data(), strides);
    return library == quick;
}
