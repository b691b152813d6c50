// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "headpose/comport.h"
#include "headpose/comportlist.h"
#include "headpose/headpose.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorsink.h"
#include "headpose/serialgyroreader.h"
#include "headpose/simulatedhead.h"

// The one owner of the head pose: the pose that is drawn, the last sensor sample, the zeroing
// reference, the axis mapping, the zeroing countdown and the status line, and the reader of each
// source (serial gyro, phone, simulated head) that writes them from its own thread. The window
// owns it; the live view and the recording read the pose through PoseReader().
class HeadPoseHub final : public SensorSink {
public:
    HeadPoseHub() = default;
    // The readers stop and are joined before the state they write goes.
    ~HeadPoseHub() override { StopAndJoinReaders(); }
    HeadPoseHub(const HeadPoseHub&) = delete;
    HeadPoseHub& operator=(const HeadPoseHub&) = delete;

    // The pose that is drawn, as a whole value.
    Quaternion Pose() const;
    // A source of Pose() for the video threads; valid while the hub lives.
    PoseSource PoseReader() const {
        return [this] { return Pose(); };
    }
    // The last raw sample of the active sensor.
    Quaternion SensorQuat() const;
    Quaternion Reference() const;
    void SetReference(const Quaternion& reference);
    std::string AxisMap() const;
    // The mapping takes effect with the next sample (UI thread).
    void SetAxisMap(const std::string& map);
    // Main-timer ticks during which the reference is captured again.
    int ZeroCountdown() const { return m_zeroCountdown; }
    void SetZeroCountdown(int ticks) { m_zeroCountdown = ticks; }
    std::string Status() const;
    // Samples handed to the pose by any reader since the hub was made (statistics and tests).
    std::uint64_t SamplesApplied() const { return m_samplesApplied.load(); }

    // From the reader threads: the sample and the pose change together.
    void ApplySensorQuaternion(const Quaternion& raw) override;
    void SetStatus(std::string_view text) override;
    bool QueryCtrlShift() override;
    // The UI thread reports the keyboard modifiers here; a press is remembered until a reader
    // asks, so a short Ctrl+Shift between two frames is not lost.
    void NoteKeyboardModifiers(bool ctrl, bool shift);
    bool CtrlShiftDown() const { return m_ctrlShiftDown.load(); }

    // The pose := preset n; the sample and the reference are left alone.
    void SetManualPreset(int n);
    // Takes the heading of the last sample as the reference (w, 0, 0, -z): only w and z change.
    void CaptureReference();
    // CaptureReference, then five ticks of repeated capture.
    void RequestHeadingZero();
    // One tick of the main timer. With onlyWithData, nothing is captured until a sensor has
    // delivered a sample; the countdown runs either way.
    void ZeroingTick(bool onlyWithData);
    // "Reset head": toggles the posture in manual mode, else zeroes the heading.
    void ResetHead();
    // Menu "Direction k": the mapping takes effect with the next sample and is saved.
    void SetSensorDirection(int k);

    SerialGyroReader& Serial() { return m_serial; }
    PhoneReceiver& Phone() { return m_phone; }
    SimulatedHead& Simulated() { return m_simulated; }
    // The reader chosen by the sensor-mode text (a digit anywhere in it counts).
    void StartChosenReader();
    // Clears every reader's run flag; they end within a poll of their waits.
    void StopReaders();
    // StopReaders, then waits until every reader has ended (menu restarts and exit).
    void StopAndJoinReaders();
    // The serial gyro stops with the recording; the next recording starts it again.
    void OnRecordingEnded() { m_serial.Stop(); }

    // The serial ports open now, by COM number (the serial reader's).
    ComPortTable& PortTable() { return m_portTable; }
    const ComPortList& ComPorts() const { return m_comPorts; }
    void SetComPorts(const ComPortList& list) { m_comPorts = list; }
    // Lists the serial ports present.
    void EnumerateComPorts() { m_comPorts = ListComPorts(); }
    // With a serial gyro selected and its port gone, takes the highest port present.
    void ChooseStartupComPort() const { ::ChooseStartupComPort(m_comPorts); }

private:
    // Guards the four below: the pose and sample are written by the active reader (and the
    // pose by the presets, UI), the reference and map by the UI; the video threads read the pose.
    mutable std::mutex m_poseMutex;
    Quaternion m_headPose = kInitialHeadPose;
    Quaternion m_sensorQuat = kInitialSensorQuat;
    Quaternion m_headReference = kInitialHeadReference;
    std::string m_axisMap = "2+,3-,1-";

    mutable std::mutex
        m_statusMutex;  // guards m_sensorStatus: written by the readers, read by the UI
    std::string m_sensorStatus;
    std::atomic<std::uint64_t> m_samplesApplied{0};  // counted by the reader threads
    std::atomic<bool> m_ctrlShiftDown{false};        // set by the UI thread, read by the readers
    std::atomic<bool> m_ctrlShiftPressed{false};     // set by the UI thread, taken by a reader
    int m_zeroCountdown = 0;                         // UI thread only
    ComPortList m_comPorts;                          // UI thread only

    ComPortTable m_portTable;  // written by the serial reader's thread; its own lock and atomics

    // Last: the readers end before the state above goes.
    SerialGyroReader m_serial{*this, m_portTable};
    PhoneReceiver m_phone{*this};
    SimulatedHead m_simulated{*this};
};
