// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class HeadPoseHub;

// The head-position commands of the capture menu.
namespace cmd {
inline constexpr int kManual = 32809;
inline constexpr int kM5StickPort0 = 32875;  // .. 32883 for discovered ports 0 to 8
inline constexpr int kMpu6050Port0 = 32884;  // .. 32892
inline constexpr int kDirection1 = 32830;    // .. 32837 for directions 1 to 8
inline constexpr int kDirection8 = 32837;
inline constexpr int kPhone = 32844;
inline constexpr int kSimulatedHead = 32899;
}  // namespace cmd

// The head-position source commands: the settings they change, the sensor panel they repaint
// and, while a recording runs, the restart of its reader. Lives on the UI thread.
class SensorCommands : public QObject {
    Q_OBJECT

public:
    // recording tells whether a recording runs now: its reader is then changed at once.
    SensorCommands(HeadPoseHub& hub, std::function<bool()> recording, QObject* parent = nullptr);

    // True for the commands above.
    static bool Handles(int id);
    void Run(int id);

    // Keeps the copy of Ctrl and Shift that the M5StickC Plus reader polls (an event filter on
    // the application).
    void WatchKeyboardModifiers();

signals:
    // The sensor panel is to show this mode (0 to 3, or the simulated head's 5).
    void SensorModeShown(int mode);
    // A recording's reader was changed: the recording mode is applied again.
    void RecordingModeApplied();

private:
    void OnManual();
    void OnM5Stick(int id);
    void OnMpu6050(int id);
    void OnPhone();
    void OnSimulatedHead();
    void RestartForRecording(const std::function<void()>& start);

    HeadPoseHub& m_hub;
    std::function<bool()> m_recording;
};
