#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

// Head-pose state: the conversion of sensor samples, the sensor directions, the manual presets
// and the heading zeroing.

// An orientation (w, x, y, z); nominally of unit length but never normalised here (the head
// figure normalises before drawing).
struct Quaternion {
    float w = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// A quaternion shared between threads without a lock: each component is loaded and stored as a
// whole, so a reader may combine components of two successive updates but never a torn float.
class SharedQuaternion {
public:
    constexpr explicit SharedQuaternion(Quaternion q) : m_w(q.w), m_x(q.x), m_y(q.y), m_z(q.z) {}

    Quaternion Load() const {
        return {m_w.load(std::memory_order_relaxed), m_x.load(std::memory_order_relaxed),
                m_y.load(std::memory_order_relaxed), m_z.load(std::memory_order_relaxed)};
    }
    void Store(const Quaternion& q) {
        m_w.store(q.w, std::memory_order_relaxed);
        m_x.store(q.x, std::memory_order_relaxed);
        m_y.store(q.y, std::memory_order_relaxed);
        m_z.store(q.z, std::memory_order_relaxed);
    }
    float W() const { return m_w.load(std::memory_order_relaxed); }
    float Z() const { return m_z.load(std::memory_order_relaxed); }
    void SetW(float v) { m_w.store(v, std::memory_order_relaxed); }
    void SetZ(float v) { m_z.store(v, std::memory_order_relaxed); }

private:
    std::atomic<float> m_w;
    std::atomic<float> m_x;
    std::atomic<float> m_y;
    std::atomic<float> m_z;
};

// A short text written by one thread and read by another (the status line of the sensor reader,
// shown in the window title). Copies under a lock; at most kMaxBytes bytes are kept.
class SharedText {
public:
    static constexpr std::size_t kMaxBytes = 99;
    std::string Get() const;
    void Set(std::string_view text);

private:
    mutable std::mutex m_mutex;  // guards m_text; taken by the reader threads and the UI thread
    std::string m_text;
};

inline constexpr Quaternion kInitialHeadPose{0.01f, 0.0f, 0.0f, 0.0f};
inline constexpr Quaternion kInitialSensorQuat{0.01f, 0.0f, 0.0f, 0.0f};
inline constexpr Quaternion kInitialHeadReference{0.99f, 0.0f, 0.0f, 0.0f};

// The pose that is drawn: written by the active sensor reader and by the presets (UI thread),
// read by the live view and the recording.
extern SharedQuaternion g_headPose;
// The last raw sample of the active sensor: written by the reader, read by the zeroing (UI).
extern SharedQuaternion g_sensorQuat;
// The zeroing reference; only w and z ever change (UI thread), read by the reader.
extern SharedQuaternion g_headReference;
// Main-timer ticks during which the reference is captured again: UI thread only in practice.
extern std::atomic<int> g_zeroCountdown;
// One-line status of the active sensor reader: written by the readers, shown by the UI.
extern SharedText g_sensorStatus;

// The axis mapping text of sensor direction k (1 to 8); any other k gives direction 8's.
std::string AxisMapForDirection(int k);
// Sets g_axisMap (UI thread).
void SetAxisMap(const std::string& map);
std::string AxisMap();

// The conversion of one raw sample without shared state: reference on the left (Hamilton
// product), then the axis mapping; w is never remapped.
Quaternion ConvertSensorQuaternion(const Quaternion& reference, const Quaternion& q,
                                   std::string_view axisMap);

// Converts one raw sample of the active sensor into g_headPose (reader threads).
void ApplySensorQuaternion(const Quaternion& q);

// The values of manual preset n (numbered like a numeric keypad); any other n gives preset 3's.
Quaternion ManualPreset(int n);
// g_headPose := preset n; the sample and the reference are left alone.
void SetManualPreset(int n);

// The preset of a point in the picture's rectangle (left, top, w, h): its 3 x 3 grid is laid out
// like a numeric keypad (7 8 9 on the top row). A cell's right and bottom edges belong to it, its
// left and top edges to the cell before; a point outside the rectangle gives 5, as the centre.
int PresetForPoint(int x, int y, int left, int top, int w, int h);

// Takes the heading of the last sample as the reference (w, 0, 0, -z).
void CaptureReference();
// CaptureReference, then five ticks of repeated capture.
void RequestHeadingZero();
// One tick of the main timer. With onlyWithData, nothing is captured until a sensor has
// delivered a sample; the countdown runs either way.
void ZeroingTick(bool onlyWithData);
// True when the head position is entered by hand (the sensor-mode text contains "0").
bool ManualHeadPosition();
// The posture of the figure from "Sisei 1/supine 2/sit:": 1 (supine) or 2 (sitting).
int PostureSetting();
// "Reset head": toggles the posture in manual mode, else zeroes the heading.
void ResetHead();
// Menu "Direction k": the mapping takes effect with the next sample and is saved in the settings.
void SetSensorDirection(int k);

// Puts every piece of the head-pose state back to its start value (start-up and tests).
void ResetHeadPoseState();
