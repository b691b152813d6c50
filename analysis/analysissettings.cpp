// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/analysissettings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "analysis/degrees.h"
#include "platform/atomicfile.h"

namespace {

// The settings file is written readable and writable by its owner only.
constexpr auto kOwnerReadWrite =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A file key, the member it sets, and the inclusive bounds a value must lie within to be accepted.
struct NumberField {
    const char* name;
    double AnalysisSettings::*member;
    double low;
    double high;
};

// Each number with the range a sensible value lies in; anything else is a slip and is ignored.
const NumberField kNumberFields[] = {
    {"calibration_px_per_degree", &AnalysisSettings::calibrationPxPerDegree, 0, 1000},
    {"iris_diameter_px", &AnalysisSettings::irisDiameterPx, 0, 10000},
    {"iris_to_pupil_ratio", &AnalysisSettings::irisToPupilRatio, 0, 10},
    {"min_fast_phase_deg_s", &AnalysisSettings::minFastPhaseDegS, 1, 1000},
    {"min_fast_phase_accel_deg_s2", &AnalysisSettings::minFastPhaseAccelDegS2, 0, 100000},
    {"min_fast_phase_amplitude_deg", &AnalysisSettings::minFastPhaseAmplitudeDeg, 0, 30},
    {"min_fast_phase_gap_s", &AnalysisSettings::minFastPhaseGapS, 0, 1},
    {"noise_factor", &AnalysisSettings::noiseFactor, 1, 50},
    {"window_s", &AnalysisSettings::windowS, 1, 600},
};

// A trailing '\r' is also stripped, so a file with CRLF line ends parses like one with bare
// newlines.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The whole text must be a finite number. "2.5" is accepted, but "2.5mm" stops early and is
// refused, and "inf" fails the finiteness test.
bool ParseNumber(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

// Starts from the defaults and reads name=value lines, so a later line overrides an earlier one.
// Blank lines, '#' comments, lines without '=', unknown names and out-of-range values change
// nothing.
AnalysisSettings ParseAnalysisSettings(std::string_view text) {
    AnalysisSettings settings;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, eol));
        // A last line without a newline is still read, and then the loop ends.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::size_t eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string_view::npos)
            continue;
        const std::string_view name = Trimmed(line.substr(0, eq));
        const std::string_view value = Trimmed(line.substr(eq + 1));
        // The two switches accept only an exact "0" or "1"; any other value leaves the setting as
        // it was.
        if (name == "mirrored" || name == "live_marking") {
            if (value == "0" || value == "1")
                (name == "mirrored" ? settings.mirrored : settings.liveMarking) = value == "1";
            continue;
        }
        for (const NumberField& field : kNumberFields) {
            double number = 0;
            if (name == field.name && ParseNumber(value, number) && number >= field.low &&
                number <= field.high)
                settings.*field.member = number;
        }
    }
    return settings;
}

// Writes the comment header, the two switches and then every number in table order.
// ParseAnalysisSettings can read the text back.
std::string SerializeAnalysisSettings(const AnalysisSettings& settings) {
    std::string out =
        "# Eye analysis. mirrored=1: the picture's right is the patient's right.\n"
        "# calibration_px_per_degree and iris_diameter_px: 0 for the eye's own size.\n"
        "# live_marking=1: the live view marks the pupils on the screen (never in the file).\n";
    out += "mirrored=" + std::string(settings.mirrored ? "1" : "0") + "\n";
    out += "live_marking=" + std::string(settings.liveMarking ? "1" : "0") + "\n";
    for (const NumberField& field : kNumberFields) {
        char buffer[64];
        // %.10g keeps ten significant digits, so a value such as 0.33333333333 is saved as
        // 0.3333333333.
        std::snprintf(buffer, sizeof buffer, "%s=%.10g\n", field.name, settings.*field.member);
        out += buffer;
    }
    return out;
}

AnalysisSettings LoadAnalysisSettings(const std::filesystem::path& folder) {
    std::string bytes;
    // A missing or unreadable file gives the defaults.
    if (!ReadWholeFile(folder / kAnalysisSettingsFileName, bytes))
        return {};
    return ParseAnalysisSettings(bytes);
}

std::string SaveAnalysisSettings(const std::filesystem::path& folder,
                                 const AnalysisSettings& settings) {
    return WriteFileAtomically(folder / kAnalysisSettingsFileName,
                               SerializeAnalysisSettings(settings), kOwnerReadWrite);
}

// The existing file is read so that every other setting survives the change. A file that exists
// but cannot be read returns an error instead of being replaced by defaults.
std::string SaveLiveMarking(const std::filesystem::path& folder, bool on) {
    const std::filesystem::path path = folder / kAnalysisSettingsFileName;
    std::string bytes;
    std::error_code ec;
    AnalysisSettings settings;
    if (std::filesystem::exists(path, ec)) {
        if (!ReadWholeFile(path, bytes))
            return path.string() + " cannot be read";
        settings = ParseAnalysisSettings(bytes);
    }
    settings.liveMarking = on;
    return SaveAnalysisSettings(folder, settings);
}

double PixelsPerDegreeFor(const AnalysisSettings& settings, double medianPupilDiameterPx,
                          double measuredIrisDiameterPx, ScaleSource* source) {
    ScaleSource from = ScaleSource::PupilSize;
    double ppd = 0;
    // Order of precedence: a set calibration, then a set iris diameter, then the iris measured in
    // the recording, and last the median pupil size scaled by irisToPupilRatio.
    if (settings.calibrationPxPerDegree > 0) {
        from = ScaleSource::Calibration;
        ppd = settings.calibrationPxPerDegree;
    } else if (settings.irisDiameterPx > 0) {
        from = ScaleSource::IrisSetting;
        ppd = PixelsPerDegreeFromIris(settings.irisDiameterPx);
    } else if (measuredIrisDiameterPx > 0) {
        from = ScaleSource::IrisMeasured;
        ppd = PixelsPerDegreeFromIris(measuredIrisDiameterPx);
    } else {
        ppd = PixelsPerDegreeFromIris(
            IrisDiameterFromPupil(medianPupilDiameterPx, settings.irisToPupilRatio));
    }
    if (source)
        *source = from;
    return ppd;
}

// Carries the scale and the fast-phase thresholds over unchanged, so a change of settings alters
// the next analysis or reanalysis.
NystagmusOptions NystagmusOptionsFor(const AnalysisSettings& settings, double pxPerDegree) {
    NystagmusOptions options;
    options.pxPerDegree = pxPerDegree;
    options.minFastPhaseDegS = settings.minFastPhaseDegS;
    options.minFastPhaseAccelDegS2 = settings.minFastPhaseAccelDegS2;
    options.minFastPhaseAmplitudeDeg = settings.minFastPhaseAmplitudeDeg;
    options.minFastPhaseGapS = settings.minFastPhaseGapS;
    options.noiseFactor = settings.noiseFactor;
    options.windowS = settings.windowS;
    return options;
}
