// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/framerate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "settings/settings.h"

namespace {
// A file's rate within this of the setting's is the setting's, told back through the
// container's rounding (29.97 read for 30, say).
constexpr double kSameRateTolerance = 0.005;
}  // namespace

void FrameRateMeter::Add(std::chrono::steady_clock::time_point at) {
    if (m_times.size() == m_window)
        m_times.erase(m_times.begin());
    m_times.push_back(at);
}

double FrameRateMeter::Rate(std::size_t minimum) const {
    if (m_times.size() < std::max<std::size_t>(2, minimum))
        return 0;
    const double seconds = Seconds();
    return seconds > 0 ? static_cast<double>(m_times.size() - 1) / seconds : 0;
}

double FrameRateMeter::Seconds() const {
    return m_times.size() < 2
               ? 0
               : std::chrono::duration<double>(m_times.back() - m_times.front()).count();
}

void CameraRateMeter::Add(std::chrono::steady_clock::time_point at,
                          std::chrono::steady_clock::duration reading, double streamSeconds) {
    // A picture read well within the setting's interval after the one before came from the
    // camera's buffer, not from the camera: the burst goes on until the first that waited. It
    // is measured from that one on (the wait before it may have begun within the burst).
    // A picture quicker than that later on (a read held up, and the next at once) may still be
    // the burst: the measurement begins after the last such picture, and tells nothing (the
    // setting's rate) when too few follow it.
    if (!m_times.empty() && m_settingFps > 0 &&
        std::chrono::duration<double>(at - m_times.back()).count() < 0.5 / m_settingFps)
        m_from.reset();
    else if (!m_from && !m_times.empty())
        m_from = m_times.size();
    // Stamps that do not move on (a source that gives none, or repeats one) tell no time.
    if (!(streamSeconds >= 0) || (!m_stream.empty() && !(streamSeconds > m_stream.back())))
        m_stamped = false;
    m_stream.push_back(streamSeconds);
    m_times.push_back(at);
    m_reads.push_back(reading);
}

namespace {
double Median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    double median = *middle;
    if (values.size() % 2 == 0)
        median = (median + *std::max_element(values.begin(), middle)) / 2;
    return median;
}
}  // namespace

double CameraRateMeter::Rate() const {
    const std::size_t from = From();
    if (Count() < kWarmUpRatePictures)
        return 0;
    std::vector<double> intervals;
    intervals.reserve(m_times.size() - from - 1);
    for (std::size_t k = from + 1; k < m_times.size(); ++k)
        intervals.push_back(
            Stamped() ? m_stream[k] - m_stream[k - 1]
                      : std::chrono::duration<double>(m_times[k] - m_times[k - 1]).count());
    const double median = Median(intervals);
    return median > 0 ? 1.0 / median : 0;
}

double DeliveredRate(const std::vector<double>& seconds) {
    constexpr double kStretchSeconds = 1.0;
    std::vector<double> rates;
    std::size_t begin = 0;
    for (std::size_t k = 1; k < seconds.size(); ++k) {
        const double span = seconds[k] - seconds[begin];
        if (span >= kStretchSeconds) {
            rates.push_back(static_cast<double>(k - begin) / span);
            begin = k;
        }
    }
    return rates.empty() ? 0 : Median(rates);
}

double CameraRateMeter::Seconds() const {
    return Count() < 2 ? 0
                       : std::chrono::duration<double>(m_times.back() - m_times[From()]).count();
}

double CameraRateMeter::ReadSeconds() const {
    // Stamped pictures tell the camera's pace whatever the reads waited.
    if (Stamped())
        return Seconds();
    std::chrono::steady_clock::duration reading{};
    for (std::size_t k = From() + 1; k < m_reads.size(); ++k)
        reading += m_reads[k];
    return std::chrono::duration<double>(reading).count();
}

double CameraRateOfWarmUp(double measuredFps, double settingFps, double readSeconds,
                          double measuredSeconds) {
    if (measuredFps < settingFps && readSeconds < 0.5 * measuredSeconds)
        return 0;
    return measuredFps;
}

double RecordingFileRate(double settingFps, double measuredFps) {
    if (!(measuredFps > 0) || !std::isfinite(measuredFps) || !(settingFps > 0))
        return settingFps;
    if (std::abs(measuredFps - settingFps) <= kCameraRateTolerance * settingFps)
        return settingFps;
    const double rounded =
        measuredFps < 20 ? std::round(measuredFps * 2) / 2 : std::round(measuredFps);
    return std::clamp(rounded, static_cast<double>(kMinCaptureFps),
                      static_cast<double>(kMaxCaptureFps));
}

std::string CameraRateWarningText(double settingFps, double fileFps) {
    return "The camera delivers " + RateText(fileFps) + " frames a second, not the " +
           RateText(settingFps) + " of the settings: this recording is written at " +
           RateText(fileFps) + " frames a second, so that it plays in real time.";
}

std::string FileRateNotMendedText(double fileFps, double deliveredFps, const std::string& why) {
    return "The camera delivered " + RateText(deliveredFps) +
           " frames a second, but this recording is written at " + RateText(fileFps) +
           ": it does not play in real time (it could not be corrected: " + why + ").";
}

std::string RateText(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", fps);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string LiveCameraText(const std::string& camera, double fps) {
    if (!(fps > 0))
        return camera;
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
    return camera + rate;
}

double StoredVideoRate(double fileFps, double settingFps) {
    if (!(fileFps >= kMinCaptureFps && fileFps <= kMaxCaptureFps) || !(settingFps > 0))
        return settingFps;
    return std::abs(fileFps - settingFps) <= kSameRateTolerance * settingFps ? settingFps : fileFps;
}
