// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/framecopy.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "video/avfilewriter.h"
#include "video/yuvconvert.h"

namespace {
// How far before the first frame a retried seek starts when the demuxer landed past it; doubled
// on each retry (as the reader does).
constexpr int kFirstBackOff = 16;

// A file's video decoded into YUV 4:2:0 pictures, counted as the readers count them.
class YuvDecoder {
public:
    // Each free call takes a pointer that Open left null when it stopped early, so destruction is
    // fine after any failed step.
    ~YuvDecoder() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
    }

    // False when the file's video is not decoded into YUV 4:2:0 of even sides.
    bool Open(const std::string& path) {
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(m_format, nullptr) < 0)
            return false;
        const AVCodec* decoder = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (m_stream < 0 || !decoder)
            return false;
        m_codec = avcodec_alloc_context3(decoder);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_codec || !m_packet || !m_frame ||
            avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0 ||
            avcodec_open2(m_codec, decoder, nullptr) < 0)
            return false;
        // Only planar 4:2:0 with positive, even sides is accepted, so each chroma row and column
        // covers exactly two luma rows and columns.
        return m_codec->pix_fmt == AV_PIX_FMT_YUV420P && m_codec->width > 0 &&
               m_codec->height > 0 && m_codec->width % 2 == 0 && m_codec->height % 2 == 0;
    }

    // Decodes up to frame first, counted at fps from the file's start: true when Frame() is it.
    bool SeekTo(int first, double fps) {
        // Frame 0 needs no seek: the first decoded picture is taken as it.
        if (first == 0)
            return Next();
        // The back-off runs 0, 16, 32, 64 and so on. For first 100 the targets are 100, 84, 68,
        // 36, and then 0, since max clamps it; a failure at target 0 ends the search.
        for (int backOff = 0;; backOff = backOff == 0 ? kFirstBackOff : backOff * 2) {
            const int target = std::max(0, first - backOff);
            const AVStream* stream = m_format->streams[m_stream];
            // The target frame's time in stream ticks. For example, target 50 at 25 fps is 2 s,
            // which with a 1/90000 time base is 180000 ticks past the stream's start.
            const int64_t ts = Start() + std::llround(target / fps / av_q2d(stream->time_base));
            if (av_seek_frame(m_format, m_stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
                // A backward seek lands on a key picture at or before ts. The flush drops pictures
                // still queued from the old position, and clearing m_draining lets Next read
                // packets again after an earlier end of file.
                avcodec_flush_buffers(m_codec);
                m_draining = false;
                if (Next()) {
                    int64_t at = Index(fps);
                    // The landed picture must carry a time stamp and must not lie past first;
                    // otherwise the loop retries further back. From there it decodes forward one
                    // picture at a time.
                    if (at >= 0 && at <= first) {
                        for (; at < first; ++at)
                            if (!Next())
                                return false;
                        return true;
                    }
                }
            }
            if (target == 0)
                return false;
        }
    }

    // The next picture into Frame(); false at the end or where the file cannot be decoded on.
    bool Next() {
        for (;;) {
            // EAGAIN means the decoder wants another packet. Once draining, no packet can come, so
            // EAGAIN or end of stream finishes.
            const int got = avcodec_receive_frame(m_codec, m_frame);
            // A picture whose format or size differs from the opened codec's ends decoding rather
            // than being passed on.
            if (got == 0)
                return m_frame->format == AV_PIX_FMT_YUV420P && m_frame->width == m_codec->width &&
                       m_frame->height == m_codec->height;
            if (got != AVERROR(EAGAIN) || m_draining)
                return false;
            // At the end of the file a null packet switches the decoder to draining, so the
            // pictures it still holds come out.
            if (av_read_frame(m_format, m_packet) < 0) {
                m_draining = true;
                avcodec_send_packet(m_codec, nullptr);
                continue;
            }
            // Packets of other streams are dropped unsent and count as sent.
            const bool ours = m_packet->stream_index == m_stream;
            const int sent = ours ? avcodec_send_packet(m_codec, m_packet) : 0;
            av_packet_unref(m_packet);
            if (sent < 0)
                return false;
        }
    }

    // This is valid only after Next or SeekTo returned true.
    const AVFrame& Frame() const { return *m_frame; }
    int Width() const { return m_codec->width; }
    int Height() const { return m_codec->height; }

private:
    int64_t Start() const {
        const int64_t start = m_format->streams[m_stream]->start_time;
        return start == AV_NOPTS_VALUE ? 0 : start;
    }
    // The number of the picture in hand by its time stamp; -1 when it has none.
    int64_t Index(double fps) const {
        // For example, 3600 ticks past the start at 1/90000 is 0.04 s, which at 25 fps is frame 1.
        const int64_t ts = m_frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE)
            return -1;
        return std::llround(static_cast<double>(ts - Start()) *
                            av_q2d(m_format->streams[m_stream]->time_base) * fps);
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    bool m_draining = false;
};

// Turns the strip at a picture's foot into BGR for drawing and back.
class CaptionStrip {
public:
    // The strip is the bottom kCaptionRows rows, or the whole picture when it is shorter.
    CaptionStrip(int width, int height, std::function<void(cv::Mat&)> draw)
        : m_rows(std::min(kCaptionRows, height)),
          m_top(height - m_rows),
          m_toBgr(sws_getContext(width, m_rows, AV_PIX_FMT_YUV420P, width, m_rows, AV_PIX_FMT_BGR24,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr)),
          m_toYuv(width, m_rows),
          m_bgr(m_rows, width, CV_8UC3),
          m_draw(std::move(draw)) {}
    ~CaptionStrip() { sws_freeContext(m_toBgr); }
    CaptionStrip(const CaptionStrip&) = delete;
    CaptionStrip& operator=(const CaptionStrip&) = delete;

    bool Valid() const { return m_toBgr && m_toYuv.Valid(); }

    void Draw(std::uint8_t* const planes[3], const int strides[3]) {
        // The chroma planes have half as many rows in 4:2:0, so their strip starts at row m_top /
        // 2. For example, m_top 400 gives chroma row 200.
        std::uint8_t* const strip[3] = {planes[0] + m_top * strides[0],
                                        planes[1] + m_top / 2 * strides[1],
                                        planes[2] + m_top / 2 * strides[2]};
        std::uint8_t* const bgr[1] = {m_bgr.data};
        const int bgrStride[1] = {static_cast<int>(m_bgr.step[0])};
        // The strip goes to BGR, the callback draws on it, and then it is converted back into the
        // same planes, so the drawing reaches the frame being written.
        sws_scale(m_toBgr, strip, strides, 0, m_rows, bgr, bgrStride);
        m_draw(m_bgr);
        m_toYuv.Convert(m_bgr.data, bgrStride[0], strip, strides);
    }

private:
    int m_rows;
    int m_top;  // even: the strip holds whole rows of chroma
    SwsContext* m_toBgr;
    BgrToYuv420 m_toYuv;
    cv::Mat m_bgr;
    std::function<void(cv::Mat&)> m_draw;
};
}  // namespace

// The result's flags record how far the copy got: taken once decoding and caption are ready, and
// opened once the writer is open. An early return leaves the later flags false and written at
// zero.
FrameCopyResult CopyFramesInYuv(const FrameCopyRequest& request) {
    FrameCopyResult result;
    YuvDecoder in;
    if (request.count <= 0 || request.sourceFps <= 0 || !in.Open(request.source) ||
        !in.SeekTo(std::max(0, request.first), request.sourceFps))
        return result;
    std::unique_ptr<CaptionStrip> caption;
    if (request.draw) {
        caption = std::make_unique<CaptionStrip>(in.Width(), in.Height(), request.draw);
        if (!caption->Valid())
            return result;
    }
    result.taken = true;
    AvFileWriter writer;
    if (!writer.Open(request.target, "WMV2", request.targetFps, cv::Size(in.Width(), in.Height())))
        return result;
    result.opened = true;
    AvFileWriter::PlaneEdit edit;
    if (caption)
        edit = [&caption](std::uint8_t* const planes[3], const int strides[3]) {
            caption->Draw(planes, strides);
        };
    for (;;) {
        // Cancellation is checked before every frame, so it can stop the copy even before the
        // first frame is written.
        if (request.cancel && *request.cancel) {
            result.cancelled = true;
            break;
        }
        // A full disk takes no more frames.
        if (writer.Error() != 0)
            break;
        // The first frame written is the one SeekTo left in hand; later ones come from Next at the
        // foot of the loop.
        writer.WriteYuv(in.Frame().data, in.Frame().linesize, edit);
        ++result.written;
        if (request.done)
            *request.done = result.written;
        // Reaching count stops the loop before decoding a picture that would not be written.
        if (result.written == request.count)
            break;
        if (!in.Next()) {
            result.endedEarly = true;
            break;
        }
    }
    writer.Release();  // closing finishes the file
    // The error is read after Release, so failures while finishing the file are included.
    result.writeError = writer.Error();
    return result;
}
