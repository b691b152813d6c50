// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/tracestripdata.h"

#include <cmath>
#include <limits>

namespace {

// With two eyes, each text says whose: eye 0 is the picture's left, the patient's right unless
// the picture is mirrored.
QString EyePrefix(const AnalysisResult& result, std::size_t eye) {
    // With one eye the text needs no owner.
    if (result.eyes.size() < 2)
        return {};
    // Eye 0 is the patient's right unless the picture is mirrored, and mirroring swaps it: eye 1
    // in a mirrored picture is also the right.
    const bool patientsRight = (eye == 0) != result.mirrored;
    return patientsRight ? QStringLiteral("right eye: ") : QStringLiteral("left eye: ");
}

}  // namespace

QString SpvText(const SpvFigure& figure, bool mirrored) {
    const std::string name = ClinicalBeatName(figure.direction, mirrored);
    // A figure with no beats, or a direction with no name, reads as no nystagmus.
    if (figure.beats == 0 || name.empty())
        return QStringLiteral("no nystagmus");
    // The side is carried by the name, so the velocity is shown as a magnitude to one decimal.
    return QStringLiteral("%1, SPV %2°/s")
        .arg(QString::fromStdString(name))
        .arg(std::abs(figure.spvDegS), 0, 'f', 1);
}

TraceStripData TraceStripDataFrom(const AnalysisResult& result) {
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    TraceStripData data;
    data.fps = result.fps;
    data.frameCount = result.frameCount;
    QStringList summary;
    for (std::size_t e = 0; e < result.eyes.size(); ++e) {
        const EyeAnalysis& eye = result.eyes[e];
        TraceStripData::Eye out;
        out.xDeg.reserve(eye.frames.size());
        out.yDeg.reserve(eye.frames.size());
        for (const EyeFrame& f : eye.frames) {
            // A frame where the pupil was not seen, or an eye with no scale in pixels a degree,
            // becomes NaN, and the strip breaks its line there.
            if (!f.visible || eye.pxPerDegree <= 0) {
                out.xDeg.push_back(kNone);
                out.yDeg.push_back(kNone);
                continue;
            }
            const EyeAngles a = AnglesOf(eye, f);
            // Up is up on the strip: the picture's y grows downwards.
            out.xDeg.push_back(static_cast<float>(a.horizontalDeg));
            out.yDeg.push_back(static_cast<float>(-a.verticalDeg));
        }
        // Each fast phase's last frame is kept inclusive, as the strip expects.
        for (const FastPhase& fp : eye.nystagmus.fastPhases)
            out.fastPhases.emplace_back(fp.first, fp.last);
        data.eyes.push_back(std::move(out));
        // One summary line per eye, in the order of the eyes.
        summary << EyePrefix(result, e) + SpvText(eye.nystagmus.overall, result.mirrored);
    }
    data.summary = summary.join('\n');

    // The 10 s windows: one text for all eyes.
    if (!result.eyes.empty() && result.fps > 0) {
        // The first eye's windows set the stretches; other eyes join by index, and an eye with
        // fewer windows is left out of the later texts.
        const auto& windows = result.eyes.front().nystagmus.windows;
        for (std::size_t w = 0; w < windows.size(); ++w) {
            TraceStripData::Window out;
            // Seconds become frames by rounding: 10 s at 30 fps is frame 300.
            out.firstFrame = static_cast<int>(std::lround(windows[w].startS * result.fps));
            out.endFrame = static_cast<int>(std::lround(windows[w].endS * result.fps));
            QStringList parts;
            for (std::size_t e = 0; e < result.eyes.size(); ++e) {
                const auto& eyeWindows = result.eyes[e].nystagmus.windows;
                if (w < eyeWindows.size())
                    parts << EyePrefix(result, e) + SpvText(eyeWindows[w].spv, result.mirrored);
            }
            // The window's bounds are written to whole seconds ahead of the eyes' texts.
            out.text = QStringLiteral("%1–%2 s: ")
                           .arg(windows[w].startS, 0, 'f', 0)
                           .arg(windows[w].endS, 0, 'f', 0) +
                       parts.join("; ");
            data.windows.push_back(std::move(out));
        }
    }
    return data;
}

TraceStripData LiveTraceStripData(const LiveTrace& trace, const AnalysisSettings& settings) {
    // One column for each sixtieth of a second over kSeconds.
    const int columns = static_cast<int>(LiveTrace::kSeconds * kLiveColumnsPerSecond);
    LiveTrace::Grid grid = trace.ToGrid(columns, settings);
    TraceStripData data;
    // The column rate stands in as the strip's frame rate, so the strip's view spans kViewSeconds
    // of columns, capped by the column count.
    data.fps = kLiveColumnsPerSecond;
    data.frameCount = columns;
    for (std::size_t e = 0; e < grid.xDeg.size(); ++e) {
        TraceStripData::Eye eye;
        eye.xDeg = std::move(grid.xDeg[e]);
        eye.yDeg = std::move(grid.yDeg[e]);
        data.eyes.push_back(std::move(eye));
    }
    data.summary = QStringLiteral("Live pupils, last %1 s").arg(LiveTrace::kSeconds, 0, 'f', 0);
    return data;
}
