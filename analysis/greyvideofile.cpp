// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/greyvideofile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// These formats already span 0 to 255, so Convert copies their luma without stretching.
bool FullRangeFormat(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P || f == AV_PIX_FMT_GRAY8;
}

// Formats whose first plane is 8-bit luma at full picture size.
bool LumaFirstFormat(AVPixelFormat f) {
    // NV12 and NV21 qualify since their first plane is luma; chroma planes are ignored. Other
    // formats go through swscale.
    switch (f) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV440P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_YUVJ411P:
        case AV_PIX_FMT_YUV410P:
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
        case AV_PIX_FMT_GRAY8:
            return true;
        default:
            return false;
    }
}

// The video-range stretch as a table of 256 greys.
const cv::Mat& VideoRangeTable() {
    static const cv::Mat table = [] {
        cv::Mat t(1, 256, CV_8U);
        // Input 16 and below maps to 0, and 235 and above to 255; for example, 128 gives 131 and
        // 162 (n = 146) gives 170.
        for (int i = 0; i < 256; ++i)
            t.at<unsigned char>(i) =
                cv::saturate_cast<unsigned char>((i - 16) * 255.0 / 219.0 + 0.5);
        return t;
    }();
    return table;
}

}  // namespace

void StretchVideoRange(const cv::Mat& luma, cv::Mat& grey) {
    // Only single-channel 8-bit input is accepted; CV_Assert throws otherwise.
    CV_Assert(luma.type() == CV_8UC1);
    // create reallocates only on a size or type change, so a reused queue buffer keeps its memory.
    grey.create(luma.size(), CV_8U);
    const cv::Mat& table = VideoRangeTable();
    for (int y = 0; y < luma.rows; ++y) {
        const std::uint8_t* in = luma.ptr<std::uint8_t>(y);
        std::uint8_t* out = grey.ptr<std::uint8_t>(y);
        int x = 0;
#if CV_SIMD
        // The table without looking it up, sixteen or more pixels at a time (the lookup was a
        // sixth of the whole analysis at 1280x720): for n = luma - 16 > 0 it holds
        // n + floor(12 n / 73) + 1 (255 / 219 = 1 + 12 / 73), but n where that is whole (146)
        // rounds to even; floor(m / 73) is the high half of m * 898 for every m up to 12 * 239.
        const cv::v_uint8 sixteen = cv::vx_setall_u8(16);
        const cv::v_uint16 twelve = cv::vx_setall_u16(12);
        const cv::v_uint16 reciprocal = cv::vx_setall_u16(898);
        const cv::v_uint16 one = cv::vx_setall_u16(1);
        const cv::v_uint16 even = cv::vx_setall_u16(146);
        const auto stretch = [&](const cv::v_uint16& n) {
            // Multiplying by 898 and keeping the high 16 bits gives floor(12n / 73). For n = 112:
            // 1344 * 898 = 1206912, whose high half is 18.
            const cv::v_uint16 q = cv::v_mul_hi(n * twelve, reciprocal);
            // min(n, 1) adds one except at n = 0, so input 16 and below stays 0. Example: n = 112
            // gives 112 + 18 + 1 = 131, the same as the table's value for 128.
            return n + q + cv::v_min(n, one) - ((n == even) & one);
        };
        for (; x + cv::v_uint8::nlanes <= luma.cols; x += cv::v_uint8::nlanes) {
            cv::v_uint16 low;
            cv::v_uint16 high;
            // Splits 16 or more bytes into two 16-bit halves so that 12n cannot overflow (12 * 239
            // fits).
            cv::v_expand(cv::vx_load(in + x) - sixteen, low, high);  // saturating: 0 below 16
            // v_pack saturates, so sums above 255 (input above 235) store 255.
            cv::v_store(out + x, cv::v_pack(stretch(low), stretch(high)));
        }
#endif
        // Pixels left after the last full vector, and builds without SIMD, use the table.
        for (; x < luma.cols; ++x)
            out[x] = table.at<std::uint8_t>(in[x]);
    }
}

struct GreyVideoFile::Av {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;

    // Also runs after a failed Open, since Open made a fresh Av first, so partly opened contexts
    // are released.
    ~Av() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

GreyVideoFile::GreyVideoFile() = default;
GreyVideoFile::~GreyVideoFile() = default;

bool GreyVideoFile::Open(const std::string& path) {
    // A new Av for each Open; the old unique_ptr releases any earlier file's contexts.
    m_av = std::make_unique<Av>();
    m_error.clear();
    m_draining = m_done = false;
    Av& av = *m_av;
    int rc = avformat_open_input(&av.format, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        // A missing file or denied access reports the system's reason alone; other failures are
        // called not a video.
        m_error = rc == AVERROR(ENOENT) || rc == AVERROR(EACCES)
                      ? AvErrorText(rc)
                      : "not a video file (" + AvErrorText(rc) + ")";
        return false;
    }
    rc = avformat_find_stream_info(av.format, nullptr);
    if (rc < 0) {
        m_error = "not a video file (" + AvErrorText(rc) + ")";
        return false;
    }
    const AVCodec* decoder = nullptr;
    av.stream = av_find_best_stream(av.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (av.stream < 0 || !decoder) {
        m_error = av.stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                         : "the file holds no video";
        return false;
    }
    AVStream* stream = av.format->streams[av.stream];
    av.codec = avcodec_alloc_context3(decoder);
    av.packet = av_packet_alloc();
    av.frame = av_frame_alloc();
    if (!av.codec || !av.packet || !av.frame) {
        m_error = "out of memory";
        return false;
    }
    avcodec_parameters_to_context(av.codec, stream->codecpar);
    // Two decoding threads: the other core tracks the frames decoded before.
    av.codec->thread_count = 2;
    av.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(av.codec, decoder, nullptr);
    if (rc < 0) {
        m_error = "its video cannot be decoded (" + AvErrorText(rc) + ")";
        return false;
    }
    const AVRational rate = av_guess_frame_rate(av.format, stream, nullptr);
    // 0 when the rate is unknown; TrackVideoFile then assumes 30 fps.
    m_fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    m_width = av.codec->width;
    m_height = av.codec->height;
    m_expectedFrames = stream->nb_frames;
    // Without a frame count, estimates duration in seconds times fps, so 10 s at 30 fps expects
    // 300 frames; this is used only for reserving and progress.
    if (m_expectedFrames <= 0 && av.format->duration > 0 && m_fps > 0)
        m_expectedFrames =
            static_cast<long long>(static_cast<double>(av.format->duration) / AV_TIME_BASE * m_fps);
    return true;
}

bool GreyVideoFile::Convert(cv::Mat& grey) {
    const AVFrame* f = m_av->frame;
    const auto format = static_cast<AVPixelFormat>(f->format);
    // An empty frame makes Convert fail, and Read then tries the next frame.
    if (f->width <= 0 || f->height <= 0)
        return false;
    grey.create(f->height, f->width, CV_8U);
    if (LumaFirstFormat(format)) {
        const cv::Mat luma(f->height, f->width, CV_8U, f->data[0],
                           static_cast<std::size_t>(f->linesize[0]));
        // Copies directly when the format or the frame's flag says full range; otherwise it
        // stretches 16 to 235 onto 0 to 255.
        if (FullRangeFormat(format) || f->color_range == AVCOL_RANGE_JPEG)
            luma.copyTo(grey);
        else
            StretchVideoRange(luma, grey);
        return true;
    }
    // Other formats go through swscale to GRAY8 at the same size; the cached context is reused
    // while the format and size stay the same.
    m_av->sws = sws_getCachedContext(m_av->sws, f->width, f->height, format, f->width, f->height,
                                     AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_av->sws)
        return false;
    std::array<uint8_t*, 4> dst{grey.data, nullptr, nullptr, nullptr};
    std::array<int, 4> dstStride{static_cast<int>(grey.step[0]), 0, 0, 0};
    sws_scale(m_av->sws, f->data, f->linesize, 0, f->height, dst.data(), dstStride.data());
    return true;
}

bool GreyVideoFile::Read(cv::Mat& grey) {
    // False without a successful Open, and after the end has been reached.
    if (!m_av || !m_av->codec || m_done)
        return false;
    Av& av = *m_av;
    for (;;) {
        // Asks for a decoded frame first. EAGAIN means the decoder needs another packet, and EOF
        // means it is fully drained.
        const int rc = avcodec_receive_frame(av.codec, av.frame);
        if (rc == 0) {
            const bool ok = Convert(grey);
            av_frame_unref(av.frame);
            if (ok)
                return true;
            // A frame that cannot be converted is dropped and the loop asks for the next one.
            continue;
        }
        if (rc == AVERROR_EOF) {
            m_done = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A frame the decoder could not make; the ones after it may still come.
            if (m_error.empty())
                m_error = "a damaged frame (" + AvErrorText(rc) + ")";
            // While draining, no packets remain to feed, so a decode error ends the file.
            if (m_draining) {
                m_done = true;
                return false;
            }
        } else if (m_draining) {
            m_done = true;
            return false;
        }
        // The decoder wants more: the next packet of our stream, or the end.
        int read = 0;
        // Packets from other streams (audio, subtitles) are released and skipped.
        while ((read = av_read_frame(av.format, av.packet)) >= 0 &&
               av.packet->stream_index != av.stream)
            av_packet_unref(av.packet);
        if (read < 0) {
            // At the end of input, a null packet puts the decoder into draining, so frames it
            // still holds come out on the next receive.
            m_draining = true;
            avcodec_send_packet(av.codec, nullptr);
            continue;
        }
        const int sent = avcodec_send_packet(av.codec, av.packet);
        av_packet_unref(av.packet);
        // Only the first error is kept; a packet that failed to send is released and the file
        // reads on.
        if (sent < 0 && sent != AVERROR(EAGAIN) && m_error.empty())
            m_error = "a damaged packet (" + AvErrorText(sent) + ")";
    }
}
