// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/avfilewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "video/readablerate.h"
#include "video/yuvconvert.h"

namespace {
// The errno value of a library's error code: a system error keeps its own, the library's own
// errors count as EIO.
int ErrnoOf(int averr) {
    return averr < 0 && averr > -4096 ? -averr : EIO;
}

std::string AvErrorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The frame rate the file is written at: the nearest its readers can tell back (see
// ReadableFileRate), as an exact fraction, so that every frame's time is the rate's own.
AVRational FileRate(double fps) {
    const RateFraction rate = ReadableFileRate(fps);
    return {rate.num, rate.den};
}
}  // namespace

// A frame is converted to the encoder's format on the writing thread and encoded on a thread of
// the writer's own, so the two halves of the work run side by side; the frames are encoded in
// the order they came, so the file is the same. At most this many converted frames are in hand.
constexpr std::size_t kFramesInHand = 3;

struct AvFileWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    std::unique_ptr<BgrToYuv420> convert;
    AVPacket* packet = nullptr;
    int64_t next = 0;                                 // the next frame's number (writing thread)
    std::chrono::steady_clock::time_point lastFlush;  // the encoding thread's

    std::thread encoder;
    std::mutex mutex;  // guards the frames below and ending
    std::condition_variable changed;
    std::deque<AVFrame*> converted;  // waiting for the encoder, oldest first
    std::vector<AVFrame*> spare;     // encoded: their structures are used again
    std::size_t made = 0;            // frames allocated, at most kFramesInHand
    bool ending = false;
    std::atomic<int> error{0};  // the first error as an errno value (either thread)

    // Keeps the first error a call into the libraries returned; true when there was none.
    bool Check(int result) {
        if (result >= 0)
            return true;
        int none = 0;
        error.compare_exchange_strong(none, ErrnoOf(result));
        return false;
    }

    // The muxer's writes fail quietly (a full disk): their error stays in the file's context.
    void CheckFile() {
        if (format && format->pb)
            Check(format->pb->error);
    }

    ~State() {
        EndEncoder();
        for (AVFrame* f : converted)
            av_frame_free(&f);
        for (AVFrame* f : spare)
            av_frame_free(&f);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Hands what the encoder has finished to the muxer; frame null drains it.
    bool Encode(AVFrame* input) {
        if (!Check(avcodec_send_frame(codec, input)))
            return false;
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (!Check(got))
                return false;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (!Check(written))
                return false;
        }
    }

    // A frame to convert into: one the encoder is done with, or a new one while fewer than
    // kFramesInHand exist; waits for the encoder otherwise. Null when none can be had.
    AVFrame* FrameToFill() {
        std::unique_lock lock(mutex);
        if (spare.empty() && made >= kFramesInHand)
            changed.wait(lock, [this] { return !spare.empty(); });
        AVFrame* f = nullptr;
        if (!spare.empty()) {
            f = spare.back();
            spare.pop_back();
        } else {
            f = av_frame_alloc();
            if (!f)
                return nullptr;
            ++made;
            f->format = codec->pix_fmt;
            f->width = codec->width;
            f->height = codec->height;
            if (av_frame_get_buffer(f, 0) < 0) {
                av_frame_free(&f);
                --made;
                return nullptr;
            }
        }
        lock.unlock();
        // The encoder may still hold the pictures of a frame it had: they get new buffers then.
        if (av_frame_make_writable(f) < 0) {
            Spare(f);
            return nullptr;
        }
        return f;
    }

    void Spare(AVFrame* f) {
        {
            std::lock_guard lock(mutex);
            spare.push_back(f);
        }
        changed.notify_all();
    }

    void Queue(AVFrame* f) {
        {
            std::lock_guard lock(mutex);
            converted.push_back(f);
        }
        changed.notify_all();
    }

    void EncodeLoop() {
        for (;;) {
            AVFrame* f = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !converted.empty() || ending; });
                if (converted.empty())
                    return;
                f = converted.front();
                converted.pop_front();
            }
            Encode(f);
            Spare(f);
            // At most a second of the recording waits in memory.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastFlush >= std::chrono::seconds(1)) {
                avio_flush(format->pb);
                CheckFile();
                lastFlush = now;
            }
        }
    }

    // Encodes what is queued and ends the encoding thread.
    void EndEncoder() {
        if (!encoder.joinable())
            return;
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        changed.notify_all();
        encoder.join();
    }
};

AvFileWriter::AvFileWriter() = default;

AvFileWriter::~AvFileWriter() {
    Release();
}

bool AvFileWriter::Open(const std::string& path, const char fourcc[4], double fps, cv::Size size) {
    Release();
    m_error = 0;
    if (fps <= 0 || size.width <= 0 || size.height <= 0)
        return false;
    auto state = std::make_unique<State>();
    if (avformat_alloc_output_context2(&state->format, nullptr, nullptr, path.c_str()) < 0 ||
        !state->format)
        return false;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, MKTAG(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder)
        return false;
    state->stream = avformat_new_stream(state->format, nullptr);
    state->codec = avcodec_alloc_context3(encoder);
    if (!state->stream || !state->codec)
        return false;
    AVCodecContext* c = state->codec;
    // OpenCV's settings for this codec, so the files stay as they were. Its writer adds half the
    // nominal rate twice, once as it makes the stream and once as it opens the codec, and sets
    // the tolerance to the same: busy pictures (noise, a bright eye) get that many bits.
    const double bitrate =
        std::min(fps * size.width * size.height, static_cast<double>(INT_MAX) / 2);
    const int nominal = static_cast<int>(bitrate + 0.5);
    int64_t bits = std::min<int64_t>(int64_t{nominal} + nominal / 2, INT_MAX);
    bits = std::min<int64_t>(bits + static_cast<int64_t>(bitrate / 2), INT_MAX);
    c->bit_rate = bits;
    c->bit_rate_tolerance = static_cast<int>(bits);
    c->qmin = 3;
    c->width = size.width;
    c->height = size.height;
    const AVRational rate = FileRate(fps);
    c->time_base = {rate.den, rate.num};
    c->framerate = rate;
    c->gop_size = 12;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (state->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(state->stream->codecpar, c) < 0)
        return false;
    state->stream->time_base = c->time_base;
    state->stream->avg_frame_rate = rate;
    if (avio_open(&state->format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    if (avformat_write_header(state->format, nullptr) < 0)
        return false;
    state->packet = av_packet_alloc();
    if (!state->packet)
        return false;
    state->convert = std::make_unique<BgrToYuv420>(size.width, size.height);
    if (!state->convert->Valid())
        return false;
    // The header is on the disk before the first frame.
    avio_flush(state->format->pb);
    state->lastFlush = std::chrono::steady_clock::now();
    State* s = state.get();
    s->encoder = std::thread([s] { s->EncodeLoop(); });
    m_state = std::move(state);
    return true;
}

void AvFileWriter::Write(const cv::Mat& frame) {
    State* s = m_state.get();
    if (!s || frame.empty())
        return;
    // As OpenCV's writer: samples of other depths are an error of the caller's, frames of another
    // size are left out.
    if (frame.depth() != CV_8U)
        throw std::invalid_argument("the writer takes frames of 8 bits a sample");
    if (frame.cols != s->codec->width || frame.rows != s->codec->height)
        return;
    cv::Mat converted;
    if (frame.channels() == 1)
        cv::cvtColor(frame, converted, cv::COLOR_GRAY2BGR);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, converted, cv::COLOR_BGRA2BGR);
    const cv::Mat& image = converted.empty() ? frame : converted;
    AVFrame* target = s->FrameToFill();
    if (!target)
        return;
    s->convert->Convert(image.data, static_cast<int>(image.step[0]), target->data,
                        target->linesize);
    target->pts = s->next++;
    s->Queue(target);
}

void AvFileWriter::WriteYuv(const std::uint8_t* const planes[3], const int strides[3],
                            const PlaneEdit& edit) {
    State* s = m_state.get();
    if (!s)
        return;
    AVFrame* target = s->FrameToFill();
    if (!target)
        return;
    av_image_copy(target->data, target->linesize, const_cast<const std::uint8_t**>(planes), strides,
                  AV_PIX_FMT_YUV420P, s->codec->width, s->codec->height);
    if (edit)
        edit(target->data, target->linesize);
    target->pts = s->next++;
    s->Queue(target);
}

int AvFileWriter::Error() const {
    return m_state ? m_state->error.load() : m_error;
}

void AvFileWriter::Release() {
    if (!m_state)
        return;
    State& s = *m_state;
    s.EndEncoder();
    s.Encode(nullptr);
    s.Check(av_write_trailer(s.format));
    s.CheckFile();
    // Closed here, not by the state, so that an error the system held back until now is seen.
    s.Check(avio_closep(&s.format->pb));
    m_error = s.error;
    m_state.reset();
}

std::string RemuxVideoFile(const std::string& path, const std::string& temporaryPath,
                           long long& frames, double fps) {
    frames = 0;
    AVFormatContext* in = nullptr;
    int err = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
    if (err < 0)
        return path + ": " + AvErrorText(err);
    struct Inputs {
        AVFormatContext*& in;
        AVFormatContext* out = nullptr;
        AVPacket* packet = av_packet_alloc();
        ~Inputs() {
            av_packet_free(&packet);
            if (out) {
                if (out->pb)
                    avio_closep(&out->pb);
                avformat_free_context(out);
            }
            avformat_close_input(&in);
        }
    } io{in};
    if ((err = avformat_find_stream_info(in, nullptr)) < 0)
        return path + ": " + AvErrorText(err);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return path + ": no video in the file";
    if ((err = avformat_alloc_output_context2(&io.out, nullptr, "asf", temporaryPath.c_str())) < 0)
        return AvErrorText(err);
    AVStream* source = in->streams[video];
    AVStream* target = avformat_new_stream(io.out, nullptr);
    if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0)
        return "the new file could not be set up";
    target->codecpar->codec_tag = 0;
    target->time_base = source->time_base;
    target->avg_frame_rate = source->avg_frame_rate;
    // Frames timed anew are numbered in the new rate's own time base.
    const AVRational rate = fps > 0 ? FileRate(fps) : AVRational{0, 1};
    const AVRational frameTime = {rate.den, rate.num};
    if (fps > 0)
        target->avg_frame_rate = rate;
    if ((err = avio_open(&io.out->pb, temporaryPath.c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (err = avformat_write_header(io.out, nullptr)) < 0)
        return temporaryPath + ": " + AvErrorText(err);
    while ((err = av_read_frame(in, io.packet)) >= 0) {
        if (io.packet->stream_index == video) {
            io.packet->stream_index = target->index;
            if (fps > 0) {
                io.packet->pts = io.packet->dts = frames;
                io.packet->duration = 1;
                av_packet_rescale_ts(io.packet, frameTime, target->time_base);
            } else {
                av_packet_rescale_ts(io.packet, source->time_base, target->time_base);
            }
            io.packet->pos = -1;
            if ((err = av_interleaved_write_frame(io.out, io.packet)) < 0)
                return temporaryPath + ": " + AvErrorText(err);
            ++frames;
        }
        av_packet_unref(io.packet);
    }
    // A file cut off by a crash ends in the middle of a packet: what came before is kept.
    if ((err = av_write_trailer(io.out)) < 0)
        return temporaryPath + ": " + AvErrorText(err);
    return {};
}
