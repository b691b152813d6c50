// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/analysisresult.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/degrees.h"

namespace {

// These four bytes open every cache file and are compared byte for byte when reading. The format
// version follows them.
constexpr char kCacheTag[4] = {'K', 'V', 'E', 'A'};
// No recording holds more frames than this (over a day at 240 frames a second); a count beyond it
// is a damaged file, not a reason to allocate gigabytes.
constexpr quint32 kMaxCount = 30'000'000;

// The vector is taken by value so a copy can be sorted. Empty input gives 0, and an even count
// averages the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 2.5.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The order and types of these fields are the file format. Read below must take them in exactly
// this order.
void Write(QDataStream& s, const SpvFigure& f) {
    s << qint32(f.beats) << qint32(static_cast<int>(f.direction)) << f.spvXPxS << f.spvYPxS
      << f.spvDegS << qint32(f.horizontalBeats) << f.horizontalDegS << qint32(f.verticalBeats)
      << f.verticalDegS;
}

// The valid values are the integers from 0 up to BeatDirection::Down's value.
bool ValidDirection(qint32 d) {
    return d >= 0 && d <= static_cast<int>(BeatDirection::Down);
}

void Read(QDataStream& s, SpvFigure& f) {
    qint32 beats = 0, direction = 0, h = 0, v = 0;
    s >> beats >> direction >> f.spvXPxS >> f.spvYPxS >> f.spvDegS >> h >> f.horizontalDegS >> v >>
        f.verticalDegS;
    f.beats = beats;
    // An out-of-range direction is stored as None, and the stream is marked corrupt. The whole
    // deserialisation then fails at its status check.
    f.direction =
        ValidDirection(direction) ? static_cast<BeatDirection>(direction) : BeatDirection::None;
    if (!ValidDirection(direction))
        s.setStatus(QDataStream::ReadCorruptData);
    f.horizontalBeats = h;
    f.verticalBeats = v;
}

// A count followed by that many items; false on a count no file could hold.
template <typename T, typename ReadItem>
bool ReadVector(QDataStream& s, std::vector<T>& out, ReadItem readItem) {
    quint32 count = 0;
    s >> count;
    // A failed count read or an oversized count marks the stream corrupt. Readers nested inside
    // then stop as well, and the caller's final status check fails.
    if (s.status() != QDataStream::Ok || count > kMaxCount) {
        s.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    out.clear();
    // The reservation is capped at 65,536 items, so a large but allowed count does not allocate
    // before its bytes are read. The vector grows as items actually arrive.
    out.reserve(std::min<quint32>(count, 1u << 16));
    // The loop stops after the first item whose read broke the stream. That item is still pushed,
    // and the false return reports the failure.
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        T item{};
        readItem(item);
        out.push_back(item);
    }
    return s.status() == QDataStream::Ok;
}

}  // namespace

std::vector<std::vector<EyeFrame>> AssignEyes(const std::vector<PupilFrameResult>& frames,
                                              int frameWidth) {
    // eyes starts at 1, so a recording with no pupil in any frame still yields one eye whose
    // frames are all invisible.
    std::size_t eyes = 1;
    for (const PupilFrameResult& f : frames)
        eyes = std::max(eyes, f.eyes.size());
    // Every eye gets a default EyeFrame for every frame. A frame where that eye is not filled in
    // stays invisible, with zeros.
    std::vector<std::vector<EyeFrame>> out(eyes, std::vector<EyeFrame>(frames.size()));
    // Where each eye was last seen; before that, its share of the picture's width.
    std::vector<double> lastX(eyes);
    for (std::size_t e = 0; e < eyes; ++e)
        lastX[e] = (static_cast<double>(e) + 0.5) * frameWidth / static_cast<double>(eyes);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& seen = frames[i].eyes;
        std::vector<bool> taken(eyes, false);
        for (std::size_t k = 0; k < seen.size(); ++k) {
            std::size_t e = k;
            // When a frame shows as many pupils as there are eyes, pupil k goes to eye k in the
            // tracker's order. With fewer pupils, each goes to the free eye last seen nearest in
            // x: with eyes at 160 and 480, a lone pupil at 450 is 290 and 30 away, so it goes to
            // eye 1.
            if (seen.size() < eyes) {
                double best = std::numeric_limits<double>::infinity();
                for (std::size_t c = 0; c < eyes; ++c) {
                    const double d = std::abs(seen[k].centre.x - lastX[c]);
                    if (!taken[c] && d < best)
                        best = d, e = c;
                }
            }
            taken[e] = true;
            const PupilObservation& o = seen[k];
            EyeFrame& f = out[e][i];
            f.visible = o.visible;
            f.confidence = o.visible ? static_cast<float>(o.confidence) : 0.0F;
            // An invisible observation still takes its eye in this frame. It leaves the position
            // and lastX unchanged, so the eye's last place carries over a blink.
            if (o.visible) {
                f.x = static_cast<float>(o.centre.x);
                f.y = static_cast<float>(o.centre.y);
                f.diameter = static_cast<float>(o.diameter);
                f.irisDiameter = static_cast<float>(o.irisDiameter);
                lastX[e] = o.centre.x;
            }
        }
    }
    return out;
}

EyeAngles AnglesOf(const EyeAnalysis& eye, const EyeFrame& frame) {
    // pxPerDegree is taken as the arc length of one degree, so the radius is ppd · 180 / π. For
    // example, 10 px per degree gives a radius of about 573 px.
    const double radius = eye.pxPerDegree * 180.0 / std::numbers::pi;
    return {OffsetToDegrees(frame.x - eye.originX, radius),
            OffsetToDegrees(frame.y - eye.originY, radius)};
}

std::vector<EyeSample> EyeTrace(const std::vector<EyeFrame>& frames, double fps) {
    std::vector<EyeSample> trace(frames.size());
    // A frame's time comes from its index alone. Invisible frames keep their slot with a false
    // visible flag, and an fps of 0 or less makes every time 0.
    for (std::size_t i = 0; i < frames.size(); ++i)
        trace[i] = {fps > 0 ? static_cast<double>(i) / fps : 0.0, frames[i].x, frames[i].y,
                    frames[i].visible};
    return trace;
}

AnalysisResult AnalyseEyeFrames(std::vector<std::vector<EyeFrame>> eyes, double fps, int width,
                                int height, const AnalysisSettings& settings) {
    AnalysisResult result;
    result.fps = fps;
    result.width = width;
    result.height = height;
    result.mirrored = settings.mirrored;
    // AssignEyes gives every eye the same number of frames, so the first eye's length is the count
    // for all.
    result.frameCount = eyes.empty() ? 0 : static_cast<int>(eyes.front().size());
    for (std::vector<EyeFrame>& frames : eyes) {
        EyeAnalysis eye;
        eye.frames = std::move(frames);
        std::vector<double> xs, ys, diameters, irises;
        for (const EyeFrame& f : eye.frames) {
            if (!f.visible)
                continue;
            xs.push_back(f.x), ys.push_back(f.y), diameters.push_back(f.diameter);
            if (f.irisDiameter > 0)
                irises.push_back(f.irisDiameter);
        }
        // detected is the share of visible frames: 900 visible out of 1000 gives 0.9. Invisible
        // frames are left out of every median, so an eye never seen has its origin at (0, 0).
        eye.detected = eye.frames.empty() ? 0
                                          : static_cast<double>(xs.size()) /
                                                static_cast<double>(eye.frames.size());
        eye.originX = Median(xs);
        eye.originY = Median(ys);
        // A few frames' iris could be a lid's or a lash's edge: the measurement counts when it
        // held in a good share of the frames.
        if (irises.size() >= std::max<std::size_t>(3, xs.size() / 10))
            eye.irisDiameter = Median(irises);
        // The iris threshold above is the larger of 3 and a tenth of the visible frames: 200
        // visible frames need 20 iris readings, while 20 visible frames need 3. Below the
        // threshold, irisDiameter stays 0 and the scale comes from the settings or the pupil size.
        eye.pxPerDegree =
            PixelsPerDegreeFor(settings, Median(diameters), eye.irisDiameter, &eye.scaleSource);
        // The trace stays in pixels; the degree scale reaches the nystagmus analysis only through
        // the options.
        eye.nystagmus = AnalyseNystagmus(EyeTrace(eye.frames, fps), fps,
                                         NystagmusOptionsFor(settings, eye.pxPerDegree));
        result.eyes.push_back(std::move(eye));
    }
    return result;
}

AnalysisResult Reanalysed(const AnalysisResult& result, const AnalysisSettings& settings) {
    std::vector<std::vector<EyeFrame>> eyes;
    for (const EyeAnalysis& eye : result.eyes)
        eyes.push_back(eye.frames);
    AnalysisResult again =
        AnalyseEyeFrames(std::move(eyes), result.fps, result.width, result.height, settings);
    // AnalyseEyeFrames leaves the source fields empty, so they are copied back to keep the result
    // matching its cache key.
    again.frameCount = result.frameCount;
    again.sourceName = result.sourceName;
    again.sourceSize = result.sourceSize;
    again.sourceModified = result.sourceModified;
    return again;
}

double CalibrationFromMarks(const AnalysisResult& result, int frameA, int frameB, double angleDeg) {
    if (result.fps <= 0)
        return 0;
    // Each mark becomes a time, and each eye's fixation is its median place within
    // kFixationHalfSpanS on either side of that time.
    const double ta = frameA / result.fps;
    const double tb = frameB / result.fps;
    double sum = 0;
    int eyes = 0;
    for (const EyeAnalysis& eye : result.eyes) {
        const std::vector<EyeSample> trace = EyeTrace(eye.frames, result.fps);
        double ax = 0, ay = 0, bx = 0, by = 0;
        // An eye without both fixations, or one that gives no positive scale, is left out rather
        // than counted as 0. For example, eyes giving 12 and 14 average to 13; with one usable
        // eye, its value alone is returned.
        if (!FixationPosition(trace, ta - kFixationHalfSpanS, ta + kFixationHalfSpanS, ax, ay) ||
            !FixationPosition(trace, tb - kFixationHalfSpanS, tb + kFixationHalfSpanS, bx, by))
            continue;
        const double ppd = PixelsPerDegreeFromFixations(ax, ay, bx, by, angleDeg);
        if (ppd > 0) {
            sum += ppd;
            ++eyes;
        }
    }
    return eyes > 0 ? sum / eyes : 0;
}

AnalysisResult AnalyseRecording(const std::vector<PupilFrameResult>& frames, double fps, int width,
                                int height, const AnalysisSettings& settings) {
    AnalysisResult result =
        AnalyseEyeFrames(AssignEyes(frames, width), fps, width, height, settings);
    result.frameCount = static_cast<int>(frames.size());
    return result;
}

QByteArray SerializeAnalysis(const AnalysisResult& r) {
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // The stream version is fixed on both sides, so reading and writing encode doubles and strings
    // the same way.
    s.setVersion(QDataStream::Qt_6_4);
    s.writeRawData(kCacheTag, sizeof kCacheTag);
    // After the tag and the version come the header fields. Then each eye has its scale block,
    // frames, velocities, fast phases, beats, windows and overall figure, and each list is
    // prefixed by a quint32 count as ReadVector expects.
    s << quint32(kAnalysisCacheVersion);
    s << qint32(r.frameCount) << r.fps << qint32(r.width) << qint32(r.height) << r.mirrored
      << QString::fromStdString(r.sourceName) << qint64(r.sourceSize) << qint64(r.sourceModified);
    s << quint32(r.eyes.size());
    for (const EyeAnalysis& e : r.eyes) {
        s << e.pxPerDegree << qint32(static_cast<int>(e.scaleSource)) << e.originX << e.originY
          << e.detected << e.irisDiameter;
        s << quint32(e.frames.size());
        for (const EyeFrame& f : e.frames)
            s << f.x << f.y << f.diameter << f.confidence << f.irisDiameter << f.visible;
        const EyeNystagmus& n = e.nystagmus;
        s << quint32(n.vx.size());
        // vy is written at each index of vx, so the velocities are stored as one list of pairs
        // under vx's count.
        for (std::size_t i = 0; i < n.vx.size(); ++i)
            s << n.vx[i] << n.vy[i];
        s << quint32(n.fastPhases.size());
        for (const FastPhase& f : n.fastPhases)
            s << qint32(f.first) << qint32(f.last) << f.peakSpeedPxS << f.dxPx << f.dyPx;
        s << quint32(n.beats.size());
        for (const Beat& b : n.beats)
            s << qint32(b.slowFirst) << qint32(b.slowLast) << qint32(b.fastFirst)
              << qint32(b.fastLast) << b.startS << b.endS << qint32(static_cast<int>(b.direction))
              << b.spvXPxS << b.spvYPxS << b.spvDegS;
        s << quint32(n.windows.size());
        for (const SpvWindow& w : n.windows) {
            s << w.startS << w.endS;
            Write(s, w.spv);
        }
        Write(s, n.overall);
    }
    return bytes;
}

bool DeserializeAnalysis(const QByteArray& bytes, AnalysisResult& out, QString* error) {
    auto fail = [error](const char* why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    QDataStream s(bytes);
    s.setVersion(QDataStream::Qt_6_4);
    char tag[4] = {};
    // A short read or a wrong tag is refused before anything else is read.
    if (s.readRawData(tag, sizeof tag) != sizeof tag || !std::equal(tag, tag + 4, kCacheTag))
        return fail("not an analysis file");
    quint32 version = 0;
    s >> version;
    // A file of any other version is refused before its fields are read.
    if (version != kAnalysisCacheVersion)
        return fail("another version of the analysis file");
    AnalysisResult r;
    qint32 frameCount = 0, width = 0, height = 0;
    QString name;
    qint64 size = 0, modified = 0;
    // These reads are not checked one by one; a short read shows up in the status check after the
    // eyes.
    s >> frameCount >> r.fps >> width >> height >> r.mirrored >> name >> size >> modified;
    r.frameCount = frameCount;
    r.width = width;
    r.height = height;
    r.sourceName = name.toStdString();
    r.sourceSize = size;
    r.sourceModified = modified;
    // Everything is read into r rather than out, so out is left untouched whenever a check fails.
    const bool eyesRead = ReadVector(s, r.eyes, [&s](EyeAnalysis& e) {
        qint32 source = 0;
        s >> e.pxPerDegree >> source >> e.originX >> e.originY >> e.detected >> e.irisDiameter;
        // An out-of-range scale source marks the stream corrupt. The cast below still runs, but
        // the result is then discarded.
        if (source < 0 || source > static_cast<int>(ScaleSource::IrisMeasured))
            s.setStatus(QDataStream::ReadCorruptData);
        e.scaleSource = static_cast<ScaleSource>(source);
        // The return values of the inner ReadVector calls are not used; their failures reach the
        // outer loop and the final check through the stream's status.
        ReadVector(s, e.frames, [&s](EyeFrame& f) {
            s >> f.x >> f.y >> f.diameter >> f.confidence >> f.irisDiameter >> f.visible;
        });
        EyeNystagmus& n = e.nystagmus;
        std::vector<std::pair<double, double>> velocity;
        ReadVector(s, velocity, [&s](std::pair<double, double>& v) { s >> v.first >> v.second; });
        for (const auto& [vx, vy] : velocity)
            n.vx.push_back(vx), n.vy.push_back(vy);
        ReadVector(s, n.fastPhases, [&s](FastPhase& f) {
            qint32 first = 0, last = 0;
            s >> first >> last >> f.peakSpeedPxS >> f.dxPx >> f.dyPx;
            f.first = first;
            f.last = last;
        });
        ReadVector(s, n.beats, [&s](Beat& b) {
            qint32 sf = 0, sl = 0, ff = 0, fl = 0, d = 0;
            s >> sf >> sl >> ff >> fl >> b.startS >> b.endS >> d >> b.spvXPxS >> b.spvYPxS >>
                b.spvDegS;
            if (!ValidDirection(d))
                s.setStatus(QDataStream::ReadCorruptData);
            b.slowFirst = sf, b.slowLast = sl, b.fastFirst = ff, b.fastLast = fl;
            b.direction = ValidDirection(d) ? static_cast<BeatDirection>(d) : BeatDirection::None;
        });
        ReadVector(s, n.windows, [&s](SpvWindow& w) {
            s >> w.startS >> w.endS;
            Read(s, w.spv);
        });
        Read(s, n.overall);
    });
    if (!eyesRead || s.status() != QDataStream::Ok)
        return fail("the analysis file is damaged");
    // Bytes left after the last eye also count as a damaged file.
    if (!s.atEnd())
        return fail("the analysis file has bytes after its end");
    // Indices that point outside the frames would send a reader past its arrays.
    for (const EyeAnalysis& e : r.eyes) {
        const auto frames = static_cast<int>(e.frames.size());
        // Every eye must hold exactly frameCount frames. The velocities must be either absent or
        // one per frame.
        if (frames != r.frameCount ||
            (!e.nystagmus.vx.empty() && e.nystagmus.vx.size() != e.frames.size()))
            return fail("the analysis file is inconsistent");
        // Fast-phase indices must lie in order within the frames: with 100 frames, first and last
        // must be within 0 to 99.
        for (const FastPhase& f : e.nystagmus.fastPhases)
            if (f.first < 0 || f.last < f.first || f.last >= frames)
                return fail("the analysis file is inconsistent");
        for (const Beat& b : e.nystagmus.beats)
            if (b.slowFirst < 0 || b.slowLast < b.slowFirst || b.fastFirst < 0 ||
                b.fastLast < b.fastFirst || b.fastLast >= frames || b.slowLast >= frames)
                return fail("the analysis file is inconsistent");
    }
    // out is assigned only after every check has passed.
    out = std::move(r);
    return true;
}
