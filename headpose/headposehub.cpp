// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/headposehub.h"

#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
// The status line keeps the length of the title it was made for.
constexpr std::size_t kMaxStatusBytes = 99;
}  // namespace

Quaternion HeadPoseHub::Pose() const {
    std::lock_guard lock(m_poseMutex);
    return m_headPose;
}

Quaternion HeadPoseHub::SensorQuat() const {
    std::lock_guard lock(m_poseMutex);
    return m_sensorQuat;
}

Quaternion HeadPoseHub::Reference() const {
    std::lock_guard lock(m_poseMutex);
    return m_headReference;
}

void HeadPoseHub::SetReference(const Quaternion& reference) {
    std::lock_guard lock(m_poseMutex);
    m_headReference = reference;
}

std::string HeadPoseHub::AxisMap() const {
    std::lock_guard lock(m_poseMutex);
    return m_axisMap;
}

void HeadPoseHub::SetAxisMap(const std::string& map) {
    std::lock_guard lock(m_poseMutex);
    m_axisMap = map;
}

std::string HeadPoseHub::Status() const {
    std::lock_guard lock(m_statusMutex);
    return m_sensorStatus;
}

void HeadPoseHub::SetStatus(std::string_view text) {
    // The text is cut before the lock is taken, so the lock covers only the copy.
    if (text.size() > kMaxStatusBytes)
        text = text.substr(0, kMaxStatusBytes);
    std::lock_guard lock(m_statusMutex);
    m_sensorStatus.assign(text);
}

void HeadPoseHub::ApplySensorQuaternion(const Quaternion& raw) {
    {
        // The raw and converted quaternions change under one lock, so Pose and SensorQuat always
        // belong to the same sample.
        std::lock_guard lock(m_poseMutex);
        m_sensorQuat = raw;
        m_headPose = ConvertSensorQuaternion(m_headReference, raw, m_axisMap);
    }
    // Relaxed, since this value only counts samples and orders no other data.
    m_samplesApplied.fetch_add(1, std::memory_order_relaxed);
}

void HeadPoseHub::NoteKeyboardModifiers(bool ctrl, bool shift) {
    // m_ctrlShiftDown follows the current state, while m_ctrlShiftPressed latches a press until
    // QueryCtrlShift. A press released between two queries is still reported once.
    const bool down = ctrl && shift;
    m_ctrlShiftDown = down;
    if (down)
        m_ctrlShiftPressed = true;
}

bool HeadPoseHub::QueryCtrlShift() {
    // Reading the latch also clears it, so each press is reported by at most one query.
    const bool pressed = m_ctrlShiftPressed.exchange(false);
    return m_ctrlShiftDown.load() || pressed;
}

void HeadPoseHub::SetManualPreset(int n) {
    std::lock_guard lock(m_poseMutex);
    m_headPose = ManualPreset(n);
}

void HeadPoseHub::CaptureReference() {
    std::lock_guard lock(m_poseMutex);
    // Only w and z are taken, with z negated; the reference's x and y stay as they were. For a
    // sensor quaternion (0.9, 0, 0, 0.4) this gives a reference of (0.9, 0, 0, -0.4), and the
    // converted pose comes out at w 0.97 and z 0, so the heading cancels.
    m_headReference.w = m_sensorQuat.w;
    m_headReference.z = -m_sensorQuat.z;
}

void HeadPoseHub::RequestHeadingZero() {
    CaptureReference();
    // Besides this capture, the reference is taken again on each of the next five ZeroingTick
    // calls.
    m_zeroCountdown = 5;
}

void HeadPoseHub::ZeroingTick(bool onlyWithData) {
    if (m_zeroCountdown <= 0)
        return;
    // When onlyWithData is set and the sensor still holds its initial value, the capture is
    // skipped but the countdown still runs.
    if (!(onlyWithData && SensorQuat() == kInitialSensorQuat))
        CaptureReference();
    --m_zeroCountdown;
}

void HeadPoseHub::ResetHead() {
    // In manual mode there is no sensor to zero, so resetting toggles the posture between 1 and 2
    // instead.
    if (ManualHeadPosition()) {
        g_settings.SetText(kSlotPosture, PostureSetting() == 1 ? "2" : "1");
        return;
    }
    RequestHeadingZero();
}

void HeadPoseHub::SetSensorDirection(int k) {
    SetAxisMap(AxisMapForDirection(k));
    g_settings.SetInt(kSlotSensorDirection, k);
}

void HeadPoseHub::StartChosenReader() {
    // Checked in this order, so a mode text that contains several digits starts only the first
    // reader that matches.
    if (g_settings.Contains(kSlotSensorMode, "1"))
        m_serial.Start(SerialGyro::M5Stick);
    else if (g_settings.Contains(kSlotSensorMode, "2"))
        m_serial.Start(SerialGyro::Mpu6050);
    else if (g_settings.Contains(kSlotSensorMode, "3"))
        m_phone.Start();
    else if (IsSimulatedSensorModeText(g_settings.Text(kSlotSensorMode)))
        m_simulated.Start();
}

void HeadPoseHub::StopReaders() {
    m_serial.Stop();
    m_phone.Stop();
    m_simulated.Stop();
}

void HeadPoseHub::StopAndJoinReaders() {
    // Every reader gets its stop request before the hub waits on any of them.
    StopReaders();
    m_serial.StopAndJoin();
    m_phone.StopAndJoin();
    m_simulated.StopAndJoin();
}
