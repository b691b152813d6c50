// SPDX-License-Identifier: GPL-3.0-or-later
// A video file's frames by their numbers, on FFmpeg's demuxers and decoders directly (inside the
// video module). See FrameFileReader in videoio.h.
#include "video/framefilereader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

namespace {
// Decoded pictures kept for steps back: a group of pictures and then some (the program writes a
// key frame every twelve frames), about 1.4 MB each at 1280x720.
constexpr std::size_t kCachedFrames = 16;
// A frame at most this far ahead is decoded on to whatever key frames lie between.
constexpr int64_t kDecodeOnLimit = 12;
// How far before the target a retried seek starts when the demuxer landed past it; doubled on
// each retry.
constexpr int64_t kFirstBackOff = 16;
// A time stamp further than this from a whole frame's time does not number its frame.
constexpr double kStampTolerance = 0.25;
// OpenCV's own threshold for a rate or a length it takes as none.
constexpr double kEpsZero = 0.000025;

class AvFrameFileReader final : public FrameFileReader {
public:
    ~AvFrameFileReader() override { Release(); }

    bool Open(const std::string& path) override {
        Release();
        m_path = path;
        if (!OpenDecoder())
            return Fail();
        const AVStream* stream = m_format->streams[m_stream];
        // The rate and the count as OpenCV's FFmpeg reader tells them, so that the bar, the
        // trim and the eye analysis count alike.
        m_fps = av_q2d(stream->avg_frame_rate);
        if (m_fps < kEpsZero && stream->time_base.num > 0)
            m_fps = 1.0 / av_q2d(stream->time_base);
        m_count = static_cast<double>(stream->nb_frames);
        if (m_count == 0) {
            double seconds = static_cast<double>(m_format->duration) / AV_TIME_BASE;
            if (seconds < kEpsZero)
                seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
            m_count = std::floor(seconds * m_fps + 0.5);
        }
        m_start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // Numbers from time stamps only where the decoder gives the frames in the order they
        // are stored (no B-frames) and stamps are there to read; otherwise they are counted from
        // the start. A stamp found off the rate later turns this off too.
        m_byTime = m_fps > 0 && std::isfinite(m_fps) && stream->codecpar->video_delay == 0 &&
                   stream->time_base.num > 0;
        return true;
    }

    void Release() override {
        CloseDecoder();
        sws_freeContext(m_toBgr);
        m_toBgr = nullptr;
        m_count = 0;
        m_fps = 0;
        m_decoded = 0;
        m_keys.clear();
    }

    double FrameCount() const override { return m_count; }
    double Fps() const override { return m_fps; }
    long long DecodedFrames() const override { return m_decoded; }
    bool NumbersByTime() const override { return m_byTime; }

    bool ReadFrame(int k, cv::Mat& frame, const std::function<bool()>& giveUp) override {
        if (!m_format || k < 0)
            return false;
        const AVFrame* found = Cached(k);
        if (!found) {
            bool count = !m_byTime;
            if (!count && !Reach(k, giveUp)) {
                if (giveUp && giveUp())
                    return false;
                // Stamps that turned out not to number the frames, or a file the demuxer could
                // not seek in: counted from the start. A file that ends before k just ends.
                count = !m_byTime || m_seekFailed;
                if (!count)
                    return false;
            }
            if (count && !Count(k, giveUp))
                return false;
            found = Cached(k);
            if (!found)
                return false;
        }
        return ToBgr(*found, frame);
    }

private:
    bool Fail() {
        Release();
        return false;
    }

    bool OpenDecoder() {
        if (avformat_open_input(&m_format, m_path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(m_format, nullptr) < 0)
            return false;
        // The first video stream, as OpenCV takes it.
        m_stream = -1;
        for (unsigned i = 0; i < m_format->nb_streams && m_stream < 0; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                m_stream = static_cast<int>(i);
        if (m_stream < 0)
            return false;
        const AVCodec* decoder =
            avcodec_find_decoder(m_format->streams[m_stream]->codecpar->codec_id);
        if (!decoder)
            return false;
        m_codec = avcodec_alloc_context3(decoder);
        m_frame = av_frame_alloc();
        if (!m_codec || !m_frame ||
            avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0)
            return false;
        // Slices in parallel where the codec can; frame threads would hold frames back.
        m_codec->thread_count = 2;
        m_codec->thread_type = FF_THREAD_SLICE;
        if (avcodec_open2(m_codec, decoder, nullptr) < 0)
            return false;
        m_next = 0;
        m_draining = false;
        return true;
    }

    void CloseDecoder() {
        DropQueue();
        DropCache();
        av_frame_free(&m_frame);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
        m_stream = -1;
        m_next = -1;
    }

    void DropQueue() {
        for (AVPacket*& p : m_queue)
            av_packet_free(&p);
        m_queue.clear();
    }

    void DropCache() {
        for (auto& [n, f] : m_cache)
            av_frame_free(&f);
        m_cache.clear();
    }

    const AVFrame* Cached(int64_t k) const {
        for (const auto& [n, f] : m_cache)
            if (n == k)
                return f;
        return nullptr;
    }

    void Keep(int64_t n, const AVFrame& frame) {
        if (Cached(n))
            return;
        AVFrame* copy = av_frame_clone(&frame);
        if (!copy)
            return;
        if (m_cache.size() >= kCachedFrames) {
            av_frame_free(&m_cache.front().second);
            m_cache.pop_front();
        }
        m_cache.emplace_back(n, copy);
    }

    // The frame number a time stamp stands for; -1 when it stands for none.
    int64_t NumberOf(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE)
            return -1;
        const double at = static_cast<double>(ts - m_start) *
                          av_q2d(m_format->streams[m_stream]->time_base) * m_fps;
        const double n = std::round(at);
        if (n < 0 || std::abs(at - n) > kStampTolerance)
            return -1;
        return static_cast<int64_t>(n);
    }

    int64_t PacketNumber(const AVPacket& p) const {
        return NumberOf(p.pts != AV_NOPTS_VALUE ? p.pts : p.dts);
    }

    // The stamps do not number the frames after all: from here on they are counted.
    void StopNumberingByTime() {
        m_byTime = false;
        m_next = -1;
        DropQueue();
        DropCache();
    }

    // The next packet of the video stream: first the ones a seek read ahead. False at the end.
    bool NextPacket(AVPacket*& out) {
        if (!m_queue.empty()) {
            out = m_queue.front();
            m_queue.pop_front();
            return true;
        }
        return ReadPacket(out);
    }

    // The demuxer's next packet of the video stream. False at the end.
    bool ReadPacket(AVPacket*& out) {
        for (;;) {
            AVPacket* p = av_packet_alloc();
            if (!p)
                return false;
            if (av_read_frame(m_format, p) < 0) {
                av_packet_free(&p);
                return false;
            }
            if (p->stream_index == m_stream) {
                out = p;
                return true;
            }
            av_packet_free(&p);
        }
    }

    // Decodes the next picture into m_frame: 1, 0 at the end, -1 on an error.
    int DecodeOne() {
        for (;;) {
            const int got = avcodec_receive_frame(m_codec, m_frame);
            if (got == 0) {
                ++m_decoded;
                return 1;
            }
            if (got != AVERROR(EAGAIN) || m_draining)
                return got == AVERROR_EOF ? 0 : -1;
            AVPacket* p = nullptr;
            if (!NextPacket(p)) {
                m_draining = true;
                avcodec_send_packet(m_codec, nullptr);
                continue;
            }
            if (m_byTime && (p->flags & AV_PKT_FLAG_KEY) != 0)
                if (const int64_t n = PacketNumber(*p); n >= 0)
                    m_keys.insert(n);
            const int sent = avcodec_send_packet(m_codec, p);
            av_packet_free(&p);
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return -1;
        }
    }

    // Decodes on to frame k (m_next <= k), keeping each frame. False at the end of the file,
    // on a stamp off the rate (m_byTime then turns off), or when given up.
    bool DecodeOn(int64_t k, const std::function<bool()>& giveUp) {
        while (m_next <= k) {
            if (m_next < k && giveUp && giveUp())
                return false;
            const int got = DecodeOne();
            if (got <= 0) {
                m_next = -1;
                return false;
            }
            if (m_byTime) {
                const int64_t ts =
                    m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
                const int64_t n = NumberOf(ts);
                if (n != m_next) {
                    StopNumberingByTime();
                    return false;
                }
            }
            Keep(m_next, *m_frame);
            ++m_next;
        }
        return true;
    }

    // By time stamps: from the frames in hand when no known key frame lies nearer, else from
    // the key frame at or before k.
    bool Reach(int64_t k, const std::function<bool()>& giveUp) {
        if (m_next >= 0 && m_next <= k) {
            const auto after = m_keys.upper_bound(k);
            const int64_t key = after == m_keys.begin() ? -1 : *std::prev(after);
            const int64_t onward = k - m_next;
            // A key frame known to lie between is the shorter way only when it saves more than
            // the seek's own cost (about two frames' decoding); an unknown stretch beyond a
            // group's length has one.
            if (key > m_next ? onward <= k - key + 2 : onward <= kDecodeOnLimit)
                return DecodeOn(k, giveUp);
        }
        return SeekTo(k) && DecodeOn(k, giveUp);
    }

    // Puts the demuxer before the key frame at or before k: the packets from that key frame to
    // frame k are read ahead into the queue, the decoder is emptied, and m_next is the key
    // frame's number. False when no such key frame is found.
    bool SeekTo(int64_t k) {
        const AVStream* stream = m_format->streams[m_stream];
        const double tick = 1.0 / (m_fps * av_q2d(stream->time_base));  // stamp units a frame
        m_seekFailed = true;
        for (int64_t backOff = 0;; backOff = backOff == 0 ? kFirstBackOff : backOff * 2) {
            const int64_t target = std::max<int64_t>(0, k - backOff);
            const int64_t ts = m_start + std::llround(static_cast<double>(target) * tick);
            DropQueue();
            avcodec_flush_buffers(m_codec);
            m_draining = false;
            m_next = -1;
            if (av_seek_frame(m_format, m_stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                if (target == 0)
                    return false;
                continue;
            }
            // Packets before the first key frame are skipped unread by the decoder; a later key
            // frame at or before k starts the queue anew.
            bool late = false;
            int64_t keyNumber = -1;
            for (;;) {
                AVPacket* p = nullptr;
                if (!ReadPacket(p))
                    break;
                const int64_t n = PacketNumber(*p);
                const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
                if (n < 0) {
                    av_packet_free(&p);
                    StopNumberingByTime();
                    return false;
                }
                if (keyNumber < 0 && n > k) {
                    late = true;
                    av_packet_free(&p);
                    break;
                }
                if (key && n <= k) {
                    DropQueue();
                    keyNumber = n;
                    m_keys.insert(n);
                }
                if (keyNumber >= 0)
                    m_queue.push_back(p);
                else
                    av_packet_free(&p);
                if (n >= k && keyNumber >= 0)
                    break;
            }
            if (keyNumber >= 0) {
                m_next = keyNumber;
                m_seekFailed = false;
                return true;
            }
            DropQueue();
            if (!late || target == 0)
                return false;
        }
    }

    // Counted from the start: on from the frames in hand, or from the file opened anew.
    bool Count(int64_t k, const std::function<bool()>& giveUp) {
        if (m_next < 0 || m_next > k) {
            CloseDecoder();
            if (!OpenDecoder()) {
                CloseDecoder();
                return false;
            }
        }
        return DecodeOn(k, giveUp);
    }

    bool ToBgr(const AVFrame& picture, cv::Mat& bgr) {
        const auto format = static_cast<AVPixelFormat>(picture.format);
        // As OpenCV's reader converts, so the frames are the same as its.
        m_toBgr = sws_getCachedContext(m_toBgr, picture.width, picture.height, format,
                                       picture.width, picture.height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                       nullptr, nullptr, nullptr);
        if (!m_toBgr)
            return false;
        bgr.create(picture.height, picture.width, CV_8UC3);
        uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
        sws_scale(m_toBgr, picture.data, picture.linesize, 0, picture.height, planes, strides);
        return true;
    }

    std::string m_path;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_toBgr = nullptr;
    int m_stream = -1;
    double m_count = 0;
    double m_fps = 0;
    int64_t m_start = 0;
    bool m_byTime = false;
    bool m_draining = false;
    bool m_seekFailed = false;  // the last seek found no key frame at or before its frame
    int64_t m_next = -1;        // the number of the frame the decoder gives next; -1: not known
    long long m_decoded = 0;
    std::deque<AVPacket*> m_queue;                     // read ahead by a seek, not decoded yet
    std::deque<std::pair<int64_t, AVFrame*>> m_cache;  // the frames decoded last, oldest first
    std::set<int64_t> m_keys;                          // key frames met so far, by number
};
}  // namespace

FrameFileReader* NewAvFrameFileReader() {
    return new (std::nothrow) AvFrameFileReader;
}
