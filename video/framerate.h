// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "video/readablerate.h"

// The rate a camera really delivers, and the rate a stored video is reviewed and copied at.
//
// A camera may deliver another rate than the one in the settings (a 25 fps camera on a
// 30 fps setting, a camera slowed by its exposure in a dark room). A recording is written at
// the rate its camera delivered, so it plays in real time; a stored video is then paced,
// timed and copied at its own rate wherever that differs from the setting.

// The delivered rate over the last pictures: frames a second from the times they were read.
class FrameRateMeter {
public:
    explicit FrameRateMeter(std::size_t window = 32) : m_window(window < 2 ? 2 : window) {}
    // A picture read at that moment.
    void Add(std::chrono::steady_clock::time_point at);
    // Frames a second over the pictures kept (the last window of them); 0 until minimum
    // pictures have come, or when they all came at the same moment.
    double Rate(std::size_t minimum = 2) const;
    std::size_t Count() const { return m_times.size(); }
    // Seconds from the first picture kept to the last.
    double Seconds() const;
    void Reset() { m_times.clear(); }

private:
    std::size_t m_window;
    std::vector<std::chrono::steady_clock::time_point> m_times;  // oldest first
};

// The camera's rate as a recording's warm-up measures it. A source that stamps its pictures
// with its own clock (a local camera's driver, the demo camera) is measured by those stamps: a
// picture taken from a buffer or read late by a loaded machine keeps the time it was taken at.
// Otherwise the times they were read tell it, and then the first pictures may come in a burst,
// buffered while the camera opened and read as fast as they are decoded; a loaded machine delays
// single reads, which then catch up; a first picture may be slow. None of these may move the
// rate: the pictures of a leading burst (read less than half the setting's interval apart) are
// left out, and the rate is taken from the median interval of the rest. What the warm-up cannot
// tell (a burst as long as it, a backlog drained a little faster than the camera's pace) the
// check over the whole recording puts right (DeliveredRate, kRateRecheckSeconds).
class CameraRateMeter {
public:
    explicit CameraRateMeter(double settingFps) : m_settingFps(settingFps) {}
    // A picture read at that moment, its read having waited reading for the camera (not
    // decoding, nor kept from running by a loaded machine); streamSeconds is the source's own
    // time of the picture (negative: none).
    void Add(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::duration reading,
             double streamSeconds = -1);
    // Frames a second from the median interval; 0 until kWarmUpRatePictures have come after
    // the burst.
    double Rate() const;
    // Pictures measured (after the burst; all of them when the source stamped them).
    std::size_t Count() const { return m_times.size() - From(); }
    // Seconds from the first picture measured to the last, and the part of it the reads spent.
    double Seconds() const;
    double ReadSeconds() const;
    // Every picture came with its source's time, each later than the one before.
    bool Stamped() const { return m_stamped && !m_stream.empty(); }

private:
    // The first picture measured: the one after the burst (none while it lasts), the first of
    // all when the source stamped them.
    std::size_t From() const { return Stamped() ? 0 : m_from.value_or(m_times.size()); }

    double m_settingFps;
    std::optional<std::size_t> m_from;                           // set once the burst is over
    std::vector<std::chrono::steady_clock::time_point> m_times;  // every picture, oldest first
    std::vector<std::chrono::steady_clock::duration> m_reads;    // how long each read waited
    std::vector<double> m_stream;                                // the source's own times
    bool m_stamped = true;
};

// The rate a source delivered over a recording, from the times of its pictures in seconds
// (oldest first): the median of the rates over consecutive stretches of about a second, so that
// a backlog drained at the start, or reads a loaded machine held up and then caught up, move
// a stretch or two but not the rate. 0 when the times span no whole stretch.
double DeliveredRate(const std::vector<double>& seconds);

// The first pictures a camera delivers are left out of the measurement (a stale frame or two),
// and at least this many after the burst tell the rate.
inline constexpr std::size_t kWarmUpSkippedPictures = 2;
inline constexpr std::size_t kWarmUpRatePictures = 8;

// More than this apart (relative to the setting), the delivered rate is not the setting's.
inline constexpr double kCameraRateTolerance = 0.05;

// A recording at least this long is checked at its end against the rate its frames came at.
inline constexpr double kRateRecheckSeconds = 5.0;

// The camera's rate as far as the warm-up tells it, from the rate measured (0: none) and the
// seconds its reads waited for the camera out of the seconds measured. A loop that hardly waited
// for its pictures was slower than the camera (a network camera's pictures then queue up, none is
// lost): it measured its own pace, and a rate below the setting's says nothing of the camera's
// (0 is returned). One that waited at least half the time was paced by the camera.
double CameraRateOfWarmUp(double measuredFps, double settingFps, double readSeconds,
                          double measuredSeconds);

// The rate a recording is written at, from the setting and the rate measured over its warm-up
// (0 when none was): the setting, unless the camera delivered a rate more than 5 % away;
// then the measured rate, rounded to what cameras deliver (whole frames a second, half frames
// below 20). The file itself is written at the nearest rate its readers tell back
// (ReadableFileRate).
double RecordingFileRate(double settingFps, double measuredFps);

// The warning of a recording written at another rate than the setting's.
std::string CameraRateWarningText(double settingFps, double fileFps);
// The warning of a recording whose frames came at another rate than its file's, and that could
// not be timed anew (why).
std::string FileRateNotMendedText(double fileFps, double deliveredFps, const std::string& why);

// A rate for people: "25", "7.5", "29.97".
std::string RateText(double fps);

// The live view's note: the camera's name and the rate it delivers now, as
// "Camera 1  29.9 fps" (the name alone while the rate is unknown).
std::string LiveCameraText(const std::string& camera, double fps);

// The rate to pace, time and copy a stored video at: its own when it tells one that differs
// from the setting's (written at a camera's true rate, or under an older setting), else the
// setting's.
double StoredVideoRate(double fileFps, double settingFps);
