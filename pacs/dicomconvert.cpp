// SPDX-License-Identifier: GPL-3.0-or-later
#include "pacs/dicomconvert.h"

#include <QCryptographicHash>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <dcmtk/config/osconfig.h>  // must come first of DCMTK's headers
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "library/listfile.h"
#include "library/memotags.h"
#include "platform/atomicfile.h"

namespace {

// The kinds of object a UID names, the number after the root.
enum UidKind : int {
    // The kind becomes the number after the root, so objects built from the same key still get
    // different UIDs.
    kStudyUid = 1,
    kRecordingSeriesUid = 2,
    kRecordingInstanceUid = 3,
    kReportSeriesUid = 4,
    kReportInstanceUid = 5,
};

// The longest UID DICOM allows, dots included.
constexpr std::size_t kMaxUidLength = 64;
// The limit of a single fragment of the non-fragmentable video transfer syntaxes.
constexpr std::size_t kMaxFragmentBytes = 0xFFFFFFFEu;
// Long String (LO) and Long Text (LT) limits.
constexpr std::size_t kLongStringBytes = 64;
constexpr std::size_t kLongTextBytes = 10240;

// An empty text counts as all digits; callers check lengths themselves.
bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    return std::equal(
        suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Expects an all-digit YYYYMMDD text, as std::stoi would throw on other text; a day up to 31 is
// accepted in every month.
bool PlausibleDate(std::string_view d) {
    const int month = std::stoi(std::string(d.substr(4, 2)));
    const int day = std::stoi(std::string(d.substr(6, 2)));
    return d.substr(0, 4) != "0000" && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Expects an all-digit hhmmss text and checks only the upper bounds of each field.
bool PlausibleTime(std::string_view t) {
    return std::stoi(std::string(t.substr(0, 2))) < 24 &&
           std::stoi(std::string(t.substr(2, 2))) < 60 &&
           std::stoi(std::string(t.substr(4, 2))) < 60;
}

// Text for a DICOM string value: UTF-8 cut on a character boundary to at most maxBytes, control
// characters and the value separator (backslash) replaced by spaces, trailing spaces dropped.
std::string DicomText(std::string_view text, std::size_t maxBytes, bool keepLineBreaks = false) {
    // A character's length comes from its lead byte: below 0x80 one byte, from 0xF0 four, from
    // 0xE0 three, otherwise two; a lead byte of 0xE3, for example, takes three.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The copy stops before the first character that would pass maxBytes or run past the
        // input, so a multi-byte character is never split: with 63 of 64 bytes used, a following
        // three-byte character ends the text.
        if (out.size() + len > maxBytes || i + len > text.size())
            break;
        if (len == 1) {
            const char c = text[i];
            const bool lineBreak = c == '\n' || c == '\r';
            out.push_back(
                (c < 0x20 && !(keepLineBreaks && lineBreak)) || c == 0x7f || c == '\\' ? ' ' : c);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    // Spaces from replaced control characters at the end go too.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string DecimalString(double value) {
    char text[32];
    // Up to ten significant digits: a frame time of 1000/30 ms becomes 33.33333333.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string AvErrorText(int code) {
    // The buffer is zeroed first, so the text ends in a null even if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The file in outDir is written under a temporary name and renamed when whole, so a reader of
// the folder (the outbox) never sees half an object.
class ObjectFile {
public:
    // Both names come from the instance UID, so exporting the same object again writes over the
    // earlier file.
    ObjectFile(const std::filesystem::path& outDir, const std::string& instanceUid)
        : m_final(outDir / (instanceUid + ".dcm")), m_temporary(outDir / (instanceUid + ".tmp")) {}
    ~ObjectFile() {
        std::error_code ec;
        // Cleans up a temporary left by a failed save; the error code keeps a missing file from
        // throwing.
        std::filesystem::remove(m_temporary, ec);
    }
    ObjectFile(const ObjectFile&) = delete;
    ObjectFile& operator=(const ObjectFile&) = delete;

    // "" or the reason.
    std::string Save(DcmFileFormat& file, E_TransferSyntax xfer) {
        // The group lengths are recalculated and the file gets its meta header, written in the
        // chosen transfer syntax.
        const OFCondition written = file.saveFile(m_temporary.c_str(), xfer, EET_ExplicitLength,
                                                  EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat);
        if (written.bad())
            return std::string("cannot write the DICOM object (") + written.text() + ")";
        std::error_code ec;
        // The final name appears only after the whole object is written.
        std::filesystem::rename(m_temporary, m_final, ec);
        if (ec)
            return "cannot write the DICOM object (" + ec.message() + ")";
        return {};
    }
    const std::filesystem::path& Path() const { return m_final; }

private:
    std::filesystem::path m_final;
    std::filesystem::path m_temporary;
};

// The attributes of the patient, the study and the equipment, the same in every object.
void PutCommon(DcmDataset& ds, const ExportSettings& settings, const DicomSourceName& name) {
    // UTF-8: memos and clinic names are often Japanese.
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // The patient's identity is the ID from the file name alone; name, birth date and sex are
    // present but empty.
    ds.putAndInsertString(DCM_PatientName, "");
    ds.putAndInsertString(DCM_PatientID, name.patientId.c_str());
    ds.putAndInsertString(DCM_PatientBirthDate, "");
    ds.putAndInsertString(DCM_PatientSex, "");
    // The study UID comes from patient and day only, so every object of one patient's day falls in
    // the same study.
    ds.putAndInsertString(DCM_StudyInstanceUID, StudyUid(settings.uidRoot, name).c_str());
    ds.putAndInsertString(DCM_StudyDate, name.date.c_str());
    // The study is the patient's day, made of objects of several times (and a report of none):
    // no one time is the study's, and its objects must agree on it, so it stays empty in all.
    // Each series and object keeps its own time.
    ds.putAndInsertString(DCM_StudyTime, "");
    ds.putAndInsertString(DCM_ReferringPhysicianName, "");
    // The day is the study.
    ds.putAndInsertString(DCM_StudyID, name.date.c_str());
    ds.putAndInsertString(DCM_AccessionNumber, "");
    ds.putAndInsertString(DCM_Manufacturer, "");
    ds.putAndInsertString(DCM_ManufacturerModelName, "Kiravo2");
    // The clinic's name is cut to a Long String's 64 bytes, and left out if nothing remains.
    const std::string clinic = DicomText(settings.clinicName, kLongStringBytes);
    if (!clinic.empty())
        ds.putAndInsertString(DCM_InstitutionName, clinic.c_str());
}

// FFmpeg's objects of one conversion.
struct Transcoder {
    // Every return path of TranscodeToH264 leaves these to the destructor, so an early error
    // return needs no cleanup.
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    AVPacket* packet = nullptr;
    AVPacket* encoded = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;

    ~Transcoder() {
        // The scaler and frames are released before the codecs, and the input last.
        sws_freeContext(sws);
        av_frame_free(&converted);
        av_frame_free(&frame);
        av_packet_free(&encoded);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    }
};

struct EncodedVideo {
    std::vector<std::uint8_t> stream;  // the H.264 byte stream (Annex B)
    long long frames = 0;
    int width = 0;
    int height = 0;
    // The frame rate as FFmpeg gives it; the encoder's time base is its inverse.
    AVRational rate{0, 1};
    H264Choice syntax;
};

// Decodes the video of path and encodes it anew as H.264 in memory. "" or the reason. Straight on
// FFmpeg rather than through the video module's reader: the decoded 4:2:0 pictures go to the
// encoder as they are (the reader hands out BGR, two colour conversions a frame away), and the
// rate is the file's own.
std::string TranscodeToH264(const std::filesystem::path& path, const ConversionProgress& progress,
                            EncodedVideo& out) {
    Transcoder t;
    // A missing or unreadable file is reported in FFmpeg's own words; any other failure to open
    // means the file is not a video.
    int rc = avformat_open_input(&t.input, path.c_str(), nullptr, nullptr);
    if (rc < 0)
        return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES)
                   ? AvErrorText(rc)
                   : "not a video file (" + AvErrorText(rc) + ")";
    rc = avformat_find_stream_info(t.input, nullptr);
    if (rc < 0)
        return "not a video file (" + AvErrorText(rc) + ")";
    const AVCodec* decoderCodec = nullptr;
    // FFmpeg picks the main video stream and hands back its decoder; a missing decoder gets its
    // own reason.
    t.stream = av_find_best_stream(t.input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoderCodec, 0);
    if (t.stream < 0 || !decoderCodec)
        return t.stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video"
                                                     : "the file holds no video";
    AVStream* stream = t.input->streams[t.stream];
    t.decoder = avcodec_alloc_context3(decoderCodec);
    t.packet = av_packet_alloc();
    t.encoded = av_packet_alloc();
    t.frame = av_frame_alloc();
    if (!t.decoder || !t.packet || !t.encoded || !t.frame)
        return "out of memory";
    // The decoder takes its parameters from the stream before it opens.
    avcodec_parameters_to_context(t.decoder, stream->codecpar);
    t.decoder->thread_count = 2;
    t.decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(t.decoder, decoderCodec, nullptr);
    if (rc < 0)
        return "its video cannot be decoded (" + AvErrorText(rc) + ")";

    // The guessed rate must be a positive fraction, as it sets the time base, the key-frame
    // interval and the level choice.
    out.rate = av_guess_frame_rate(t.input, stream, nullptr);
    if (out.rate.num <= 0 || out.rate.den <= 0)
        return "its frame rate is unknown";
    // 4:2:0 needs even sizes; an odd last row or column is dropped.
    out.width = t.decoder->width & ~1;
    out.height = t.decoder->height & ~1;
    if (out.width <= 0 || out.height <= 0)
        return "its picture size is unknown";
    // The level, and with it the transfer syntax, follows from the even size and the rate.
    const std::optional<H264Choice> syntax =
        ChooseH264TransferSyntax(out.width, out.height, av_q2d(out.rate));
    if (!syntax)
        return "its picture size or frame rate is beyond what DICOM's H.264 video allows";
    out.syntax = *syntax;

    const AVCodec* encoderCodec = avcodec_find_encoder_by_name("libx264");
    if (!encoderCodec)
        return "FFmpeg has no H.264 encoder (libx264)";
    t.encoder = avcodec_alloc_context3(encoderCodec);
    if (!t.encoder)
        return "out of memory";
    AVCodecContext* enc = t.encoder;
    enc->width = out.width;
    enc->height = out.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_range = AVCOL_RANGE_MPEG;
    enc->time_base = av_inv_q(out.rate);
    enc->framerate = out.rate;
    // A key frame every second, so that a viewer seeks quickly.
    enc->gop_size = std::max(1, static_cast<int>(std::lround(av_q2d(out.rate))));
    enc->profile = FF_PROFILE_H264_HIGH;
    enc->level = out.syntax.level;
    // The level's largest rate and buffer for High Profile (1.25 x the baseline's 50 Mbit/s).
    enc->rc_max_rate = 62'500'000;
    enc->rc_buffer_size = 78'125'000;
    // x264 encodes several frames at once on threads of its own (as many as the cores allow):
    // the encoding is most of a conversion's work. The frames keep their numbers as timestamps,
    // so the threads' delay changes neither their order nor the rate.
    enc->thread_count = 0;
    enc->thread_type = FF_THREAD_FRAME;
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(enc->priv_data, "crf", "20", 0);
    av_opt_set(enc->priv_data, "profile", "high", 0);
    // The level told to x264 matches the chosen transfer syntax.
    av_opt_set(enc->priv_data, "level", out.syntax.level == 41 ? "4.1" : "4.2", 0);
    rc = avcodec_open2(enc, encoderCodec, nullptr);
    if (rc < 0)
        return "the H.264 encoder cannot start (" + AvErrorText(rc) + ")";

    // The expected frame count only drives the progress: the container's count if known, else the
    // duration, given in AV_TIME_BASE units, times the rate (10 s at 30 fps gives 300), else 0,
    // which keeps progress at 0.
    const long long expected =
        stream->nb_frames > 0
            ? stream->nb_frames
            : (t.input->duration > 0
                   ? static_cast<long long>(static_cast<double>(t.input->duration) / AV_TIME_BASE *
                                            av_q2d(out.rate))
                   : 0);

    // Collects every packet the encoder has ready; EAGAIN means it wants more frames and EOF means
    // the flush is done. The packets are appended one after another as the byte stream.
    const auto drainEncoder = [&]() -> std::string {
        for (;;) {
            const int r = avcodec_receive_packet(enc, t.encoded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return "the H.264 encoder failed (" + AvErrorText(r) + ")";
            out.stream.insert(out.stream.end(), t.encoded->data, t.encoded->data + t.encoded->size);
            av_packet_unref(t.encoded);
            // The size is checked after each packet, since the whole stream must fit one fragment.
            if (out.stream.size() > kMaxFragmentBytes)
                return "the video is too long for one DICOM object";
        }
    };
    const auto encodeFrame = [&](AVFrame* decoded) -> std::string {
        AVFrame* source = decoded;
        // Frames are converted when their format or size differs from the encoder's, as after
        // dropping an odd row, or when they are in full range.
        if (decoded->format != AV_PIX_FMT_YUV420P || decoded->width != out.width ||
            decoded->height != out.height || decoded->color_range == AVCOL_RANGE_JPEG) {
            t.sws = sws_getCachedContext(
                t.sws, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                out.width, out.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            // The converted frame is allocated once and reused; av_frame_make_writable runs before
            // each frame as the encoder may still hold the last one.
            if (!t.converted) {
                t.converted = av_frame_alloc();
                if (!t.converted)
                    return "out of memory";
                t.converted->format = AV_PIX_FMT_YUV420P;
                t.converted->width = out.width;
                t.converted->height = out.height;
                if (av_frame_get_buffer(t.converted, 0) < 0)
                    return "out of memory";
            }
            if (!t.sws || av_frame_make_writable(t.converted) < 0)
                return "its pictures cannot be converted";
            sws_scale(t.sws, decoded->data, decoded->linesize, 0, decoded->height,
                      t.converted->data, t.converted->linesize);
            source = t.converted;
        }
        // The frame's running number is its timestamp in the encoder's 1/rate time base, so frames
        // 0, 1, 2... are evenly spaced whatever the source's timestamps were.
        source->pts = out.frames;
        // The source's own key frames must not force the encoder's.
        source->pict_type = AV_PICTURE_TYPE_NONE;
        source->color_range = AVCOL_RANGE_MPEG;
        int r = avcodec_send_frame(enc, source);
        if (r < 0)
            return "the H.264 encoder failed (" + AvErrorText(r) + ")";
        ++out.frames;
        // Progress is reported every 16 frames and capped at 0.99, leaving 1.0 for the finished
        // object; a callback that returns false cancels.
        if (progress && out.frames % 16 == 0) {
            const double fraction =
                expected > 0 ? std::min(0.99, static_cast<double>(out.frames) / expected) : 0.0;
            if (!progress(fraction)) {
                return "cancelled";
            }
        }
        return drainEncoder();
    };
    // Hands every decoded frame to the encoder, stopping at the first encoding error.
    const auto drainDecoder = [&]() -> std::string {
        for (;;) {
            const int r = avcodec_receive_frame(t.decoder, t.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                continue;  // a damaged frame is passed over
            std::string error = encodeFrame(t.frame);
            av_frame_unref(t.frame);
            if (!error.empty())
                return error;
        }
    };

    // Reading goes on until av_read_frame fails; packets of other streams are released unused.
    while ((rc = av_read_frame(t.input, t.packet)) >= 0) {
        if (t.packet->stream_index == t.stream) {
            // A damaged packet is passed over, as a player would.
            avcodec_send_packet(t.decoder, t.packet);
            av_packet_unref(t.packet);
            if (std::string error = drainDecoder(); !error.empty())
                return error;
        } else {
            av_packet_unref(t.packet);
        }
    }
    // Only the end of the file is a normal end to reading.
    if (rc != AVERROR_EOF)
        return "its video cannot be read (" + AvErrorText(rc) + ")";
    // The decoder is flushed before the encoder, so frames it still holds reach the encoder before
    // the encoder itself is flushed.
    avcodec_send_packet(t.decoder, nullptr);
    if (std::string error = drainDecoder(); !error.empty())
        return error;
    // A file that decoded to no frame yields no object.
    if (out.frames == 0)
        return "its video holds no frame";
    avcodec_send_frame(enc, nullptr);
    if (std::string error = drainEncoder(); !error.empty())
        return error;
    return {};
}

// DCMTK's transfer syntax for the chosen UID.
E_TransferSyntax XferOf(const std::string& uid) {
    return DcmXfer(uid.c_str()).getXfer();
}

DcmPixelData* EncapsulatedVideo(std::vector<std::uint8_t>& stream, E_TransferSyntax xfer) {
    // Fragments must have an even length; a zero byte after the stream is H.264's own padding.
    if (stream.size() % 2 != 0)
        stream.push_back(0);
    auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    // An empty offset table: the one frame is the whole stream.
    sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
    auto* fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    fragment->putUint8Array(stream.data(), static_cast<Uint32>(stream.size()));
    // The caller's stream is emptied and its memory released once the fragment holds the bytes.
    std::vector<std::uint8_t>().swap(stream);
    sequence->insert(fragment);
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // The pixel data takes the sequence as its stored representation in the video's transfer
    // syntax.
    pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
    return pixelData;
}

}  // namespace

std::optional<DicomSourceName> ParseRecordingSourceName(std::string_view fileName) {
    // A recording's name starts with 22 digits: an 8-digit patient ID, the date YYYYMMDD and the
    // time hhmmss.
    if (!IsVideoFileName(fileName) || !AllDigits(fileName.substr(0, 22)))
        return std::nullopt;
    std::string text;
    // The video-name parser must accept the name too; the text it returns is not used.
    if (ParseVideoName(fileName, text) < 0)
        return std::nullopt;
    DicomSourceName name{std::string(fileName.substr(0, 8)), std::string(fileName.substr(8, 8)),
                         std::string(fileName.substr(16, 6))};
    if (!PlausibleDate(name.date) || !PlausibleTime(name.time))
        return std::nullopt;
    return name;
}

// A report's name is an 8-digit patient ID, an optional '_' or '-', the date YYYYMMDD, and
// optionally '_' with a time hhmmss, ending in .pdf.
std::optional<DicomSourceName> ParseReportSourceName(std::string_view fileName) {
    if (!EndsWithNoCase(fileName, ".pdf"))
        return std::nullopt;
    std::string_view rest = fileName.substr(0, fileName.size() - 4);
    // Sixteen characters is the shortest possible rest, the ID and the date with nothing between
    // them.
    if (rest.size() < 16)
        return std::nullopt;
    DicomSourceName name;
    name.patientId = std::string(rest.substr(0, 8));
    rest.remove_prefix(8);
    if (rest.front() == '_' || rest.front() == '-')
        rest.remove_prefix(1);
    if (rest.size() < 8)
        return std::nullopt;
    name.date = std::string(rest.substr(0, 8));
    rest.remove_prefix(8);
    // Anything after the date other than exactly '_' and six characters is rejected.
    if (rest.size() == 7 && rest.front() == '_') {
        name.time = std::string(rest.substr(1));
        if (!AllDigits(name.time) || !PlausibleTime(name.time))
            return std::nullopt;
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    // Digits are checked before PlausibleDate, whose std::stoi would throw on other text; without
    // a time the report's time stays empty.
    if (!AllDigits(name.patientId) || !AllDigits(name.date) || !PlausibleDate(name.date))
        return std::nullopt;
    return name;
}

// The same root, kind and key always give the same UID, so exporting a file again reproduces its
// UIDs. Kinds are kept to one digit so the length sum below holds.
std::string DerivedUid(std::string_view root, int kind, std::string_view key) {
    if (!IsValidUidRoot(root) || kind < 1 || kind > 9)
        return {};
    // root "." kind "." number: the number takes what is left of the 64 characters, at most 19
    // digits (what 64 bits of the hash hold), and starts with a digit other than 0.
    const std::size_t digits = std::min<std::size_t>(18, kMaxUidLength - root.size() - 3);
    const QByteArray hash = QCryptographicHash::hash(
        QByteArray(key.data(), static_cast<qsizetype>(key.size())), QCryptographicHash::Sha256);
    std::uint64_t value = 0;
    // The hash's first eight bytes, read most significant first, make a 64-bit value.
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(hash[i]);
    std::uint64_t low = 1;
    for (std::size_t i = 1; i < digits; ++i)
        low *= 10;
    // low is 10 to the power digits - 1, so the number falls between low and 10 * low - 1 and has
    // exactly that many digits: with 3 digits, 100 + value % 900 gives 100 to 999.
    const std::uint64_t number = low + value % (9 * low);
    return std::string(root) + "." + std::to_string(kind) + "." + std::to_string(number);
}

std::string StudyUid(std::string_view root, const DicomSourceName& name) {
    // A recording's series and instance, and a report's series and instance, share the key
    // patient, date and time; only the kind sets them apart.
    return DerivedUid(root, kStudyUid, name.patientId + "|" + name.date);
}
std::string RecordingSeriesUid(std::string_view root, const DicomSourceName& name) {
    return DerivedUid(root, kRecordingSeriesUid, name.patientId + "|" + name.date + name.time);
}
std::string RecordingInstanceUid(std::string_view root, const DicomSourceName& name) {
    return DerivedUid(root, kRecordingInstanceUid, name.patientId + "|" + name.date + name.time);
}
std::string ReportSeriesUid(std::string_view root, const DicomSourceName& name) {
    return DerivedUid(root, kReportSeriesUid, name.patientId + "|" + name.date + name.time);
}
std::string ReportInstanceUid(std::string_view root, const DicomSourceName& name) {
    return DerivedUid(root, kReportInstanceUid, name.patientId + "|" + name.date + name.time);
}

std::optional<H264Choice> ChooseH264TransferSyntax(int width, int height, double fps) {
    // Sizes beyond 1920 x 1080 and rates above 60 are refused before the levels are tried.
    if (width <= 0 || height <= 0 || !(fps > 0) || width > 1920 || height > 1080 || fps > 60.0)
        return std::nullopt;
    // The size in 16 x 16 macroblocks: 1920 x 1080 gives 120 x 68 = 8160 blocks, within level 4.1
    // at 30 fps (244800 a second) but needing level 4.2 at 60 fps (489600 a second).
    const double frameBlocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
    const double blocksPerSecond = frameBlocks * fps;
    if (frameBlocks <= 8192 && blocksPerSecond <= 245760)
        return H264Choice{UID_MPEG4HighProfileLevel4_1TransferSyntax, 41};
    if (frameBlocks <= 8704 && blocksPerSecond <= 522240)
        return H264Choice{UID_MPEG4HighProfileLevel4_2_For2DVideoTransferSyntax, 42};
    return std::nullopt;
}

std::string EnsureUidRoot(ExportSettings& settings, const std::filesystem::path& dataFolder) {
    // A root already set is kept as it is.
    if (!settings.uidRoot.empty())
        return {};
    // Without a data folder the new root lives only in settings for this run.
    settings.uidRoot = NewUuidUidRoot();
    if (dataFolder.empty())
        return {};
    // The file may hold more than this run read (another program's change): keep what is there.
    ExportSettings stored = LoadExportSettings(dataFolder);
    if (!stored.uidRoot.empty()) {
        settings.uidRoot = stored.uidRoot;
        return {};
    }
    stored.uidRoot = settings.uidRoot;
    // "" or the reason the settings could not be saved; settings keeps the new root either way.
    return SaveExportSettings(dataFolder, stored);
}

DicomObjectResult WriteRecordingObjects(const std::filesystem::path& recording,
                                        const ExportSettings& settings,
                                        const std::filesystem::path& outDir,
                                        const ConversionProgress& progress) {
    DicomObjectResult result;
    const std::optional<DicomSourceName> name =
        ParseRecordingSourceName(recording.filename().string());
    if (!name) {
        result.error = "not a recording's name (IIIIIIIIYYYYMMDDhhmmss.wmv)";
        return result;
    }
    if (!IsValidUidRoot(settings.uidRoot)) {
        result.error = "no valid UID root in the export settings";
        return result;
    }
    EncodedVideo video;
    if (std::string error = TranscodeToH264(recording, progress, video); !error.empty()) {
        result.error = error;
        return result;
    }
    std::string memo;
    // The memo is read if the file has one; its result is not checked, and an empty memo adds
    // neither description nor comments.
    ReadMemoTag(recording.string(), memo);

    const std::string instanceUid = RecordingInstanceUid(settings.uidRoot, *name);
    const double fps = av_q2d(video.rate);
    // For a rate of 30000/1001 the frame time is about 33.37 ms.
    const double frameTimeMs = 1000.0 * video.rate.den / video.rate.num;
    // The uncompressed size at 1.5 bytes a pixel for 4:2:0: a 640 x 480 frame is 460800 bytes.
    const std::size_t rawBytes = static_cast<std::size_t>(video.width) * video.height * 3 / 2 *
                                 static_cast<std::size_t>(video.frames);
    // At least 1 byte, so the ratio never divides by zero.
    const std::size_t compressedBytes = std::max<std::size_t>(1, video.stream.size());

    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    PutCommon(ds, settings, *name);
    ds.putAndInsertString(DCM_SOPClassUID, UID_VideoPhotographicImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str());
    // General Series: one series per recording, numbered by its start time so a day's series
    // sort in order.
    ds.putAndInsertString(DCM_Modality, "XC");
    ds.putAndInsertString(DCM_SeriesInstanceUID,
                          RecordingSeriesUid(settings.uidRoot, *name).c_str());
    // The number is the time read as an integer, leading zeros gone: 093015 becomes 93015.
    ds.putAndInsertString(DCM_SeriesNumber, std::to_string(std::stoi(name->time)).c_str());
    ds.putAndInsertString(DCM_SeriesDate, name->date.c_str());
    ds.putAndInsertString(DCM_SeriesTime, name->time.c_str());
    // Which eye the picture holds is not known: the goggles' camera may see one or both.
    ds.insertEmptyElement(DCM_Laterality);
    const std::string description = DicomText(memo, kLongStringBytes);
    if (!description.empty())
        ds.putAndInsertString(DCM_SeriesDescription, description.c_str());
    // General Image and VL Image.
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertString(DCM_PatientOrientation, "");
    ds.putAndInsertString(DCM_ContentDate, name->date.c_str());
    ds.putAndInsertString(DCM_ContentTime, name->time.c_str());
    // Date and time run together as one date-time value.
    ds.putAndInsertString(DCM_AcquisitionDateTime, (name->date + name->time).c_str());
    ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
    // "01" declares that lossy compression was applied.
    ds.putAndInsertString(DCM_LossyImageCompression, "01");
    ds.putAndInsertString(
        DCM_LossyImageCompressionRatio,
        DecimalString(static_cast<double>(rawBytes) / static_cast<double>(compressedBytes))
            .c_str());
    ds.putAndInsertString(DCM_LossyImageCompressionMethod, "ISO_14496_10");
    const std::string comments = DicomText(memo, kLongTextBytes, true);
    // The comments are written only when they add to the description, as when the memo is longer
    // than 64 bytes or spans lines.
    if (!comments.empty() && comments != description)
        ds.putAndInsertString(DCM_ImageComments, comments.c_str());
    // The eyes, as SNOMED CT names them.
    DcmItem* region = nullptr;
    if (ds.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region).good() && region) {
        region->putAndInsertString(DCM_CodeValue, "81745001");
        region->putAndInsertString(DCM_CodingSchemeDesignator, "SCT");
        region->putAndInsertString(DCM_CodeMeaning, "Eye");
    }
    // Cine and Multi-frame.
    ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(video.frames).c_str());
    // Each frame's time is given by the Frame Time attribute.
    ds.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    ds.putAndInsertString(DCM_FrameTime, DecimalString(frameTimeMs).c_str());
    ds.putAndInsertString(DCM_CineRate, std::to_string(std::lround(fps)).c_str());
    ds.putAndInsertString(DCM_RecommendedDisplayFrameRate,
                          std::to_string(std::lround(fps)).c_str());
    ds.putAndInsertString(DCM_PreferredPlaybackSequencing, "0");
    // The trims cover every frame, from the first to the last.
    ds.putAndInsertString(DCM_StartTrim, "1");
    ds.putAndInsertString(DCM_StopTrim, std::to_string(video.frames).c_str());
    ds.putAndInsertString(
        DCM_EffectiveDuration,
        DecimalString(static_cast<double>(video.frames) * frameTimeMs / 1000.0).c_str());
    // Acquisition Context: nothing is known of it.
    ds.insertEmptyElement(DCM_AcquisitionContextSequence);
    // Image Pixel, as the H.264 transfer syntaxes require it.
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 3);
    // Matches the encoder's 4:2:0 limited-range pictures.
    ds.putAndInsertString(DCM_PhotometricInterpretation, "YBR_PARTIAL_420");
    ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    // Sizes are at most 1920 x 1080 here, so they fit 16 bits.
    ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(video.height));
    ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(video.width));
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    const E_TransferSyntax xfer = XferOf(video.syntax.transferSyntaxUid);
    // The encapsulated pixel data goes into the dataset, which writes it with the rest.
    ds.insert(EncapsulatedVideo(video.stream, xfer));

    ObjectFile object(outDir, instanceUid);
    if (std::string error = object.Save(file, xfer); !error.empty()) {
        result.error = error;
        return result;
    }
    result.files.push_back(object.Path());
    // 1.0 is reported only once the object is in its final place.
    if (progress)
        progress(1.0);
    return result;
}

DicomObjectResult WriteReportObject(const std::filesystem::path& pdf,
                                    const ExportSettings& settings,
                                    const std::filesystem::path& outDir,
                                    const ConversionProgress& progress) {
    DicomObjectResult result;
    const std::optional<DicomSourceName> name = ParseReportSourceName(pdf.filename().string());
    if (!name) {
        result.error =
            "not a report's name (IIIIIIII_YYYYMMDD.pdf or IIIIIIII_YYYYMMDD_hhmmss.pdf)";
        return result;
    }
    if (!IsValidUidRoot(settings.uidRoot)) {
        result.error = "no valid UID root in the export settings";
        return result;
    }
    std::string bytes;
    if (!ReadWholeFile(pdf, bytes)) {
        std::error_code ec;
        // A failed read is told apart as a missing file or an unreadable one.
        result.error = std::filesystem::exists(pdf, ec) ? "cannot be read" : "no such file";
        return result;
    }
    // A file shorter than five bytes fails this comparison as well.
    if (bytes.compare(0, 5, "%PDF-") != 0) {
        result.error = "not a PDF file";
        return result;
    }
    // The document is stored as one value, so it must fit within the limit of a single fragment.
    if (bytes.size() > kMaxFragmentBytes) {
        result.error = "the PDF file is too large for one DICOM object";
        return result;
    }
    // The callback may cancel before anything is written.
    if (progress && !progress(0.0)) {
        result.error = "cancelled";
        return result;
    }
    const std::string instanceUid = ReportInstanceUid(settings.uidRoot, *name);

    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    PutCommon(ds, settings, *name);
    ds.putAndInsertString(DCM_SOPClassUID, UID_EncapsulatedPDFStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str());
    ds.putAndInsertString(DCM_Modality, "DOC");
    ds.putAndInsertString(DCM_SeriesInstanceUID, ReportSeriesUid(settings.uidRoot, *name).c_str());
    // After the recordings' series, whose numbers are their start times (at most 235959).
    ds.putAndInsertString(DCM_SeriesNumber, "999999");
    ds.putAndInsertString(DCM_ConversionType, "WSD");
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertString(DCM_ContentDate, name->date.c_str());
    ds.putAndInsertString(DCM_ContentTime, name->time.c_str());
    ds.putAndInsertString(DCM_AcquisitionDateTime, "");
    ds.putAndInsertString(DCM_BurnedInAnnotation, "YES");
    ds.putAndInsertString(DCM_DocumentTitle, "Examination report");
    ds.insertEmptyElement(DCM_ConceptNameCodeSequence);
    ds.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // The value is padded to an even length; the length tells where the PDF ends.
    ds.putAndInsertUint8Array(DCM_EncapsulatedDocument,
                              reinterpret_cast<const Uint8*>(bytes.data()),
                              static_cast<unsigned long>(bytes.size()));
    // The length holds the unpadded size, the true end of the PDF.
    ds.putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(bytes.size()));

    ObjectFile object(outDir, instanceUid);
    // The PDF is stored uncompressed in the explicit little-endian syntax.
    if (std::string error = object.Save(file, EXS_LittleEndianExplicit); !error.empty()) {
        result.error = error;
        return result;
    }
    result.files.push_back(object.Path());
    if (progress)
        progress(1.0);
    return result;
}

DicomObjectResult WriteDicomObjects(const std::filesystem::path& source,
                                    const ExportSettings& settings,
                                    const std::filesystem::path& outDir,
                                    const ConversionProgress& progress) {
    // Files ending in .pdf become reports; everything else is tried as a recording.
    if (EndsWithNoCase(source.filename().string(), ".pdf"))
        return WriteReportObject(source, settings, outDir, progress);
    return WriteRecordingObjects(source, settings, outDir, progress);
}

ConvertToDicom DicomConverter(ExportSettings settings) {
    // The settings are moved into the closure, so later changes to the caller's copy do not reach
    // conversions made with it.
    return [settings = std::move(settings)](const std::filesystem::path& source,
                                            const std::filesystem::path& outDir,
                                            const ConversionProgress& progress) {
        return WriteDicomObjects(source, settings, outDir, progress);
    };
}
