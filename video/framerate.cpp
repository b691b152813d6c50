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
