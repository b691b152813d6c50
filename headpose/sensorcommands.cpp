// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/sensorcommands.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <utility>

#include "headpose/headposehub.h"
#include "headpose/phonereceiver.h"
#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
// Keeps the copy of the Ctrl and Shift state that the M5StickC Plus reader polls; the reader
// must not ask the window system from its own thread.
class ModifierWatcher : public QObject {
public:
    ModifierWatcher(HeadPoseHub& hub, QObject* parent) : QObject(parent), m_hub(hub) {}

protected:
    // Installed on the application, so it sees key events for every object; it only records state
    // and hands each event on to the base filter, which lets it pass, so no key is swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool down = event->type() == QEvent::KeyPress;
                // On the release of Ctrl the modifiers may still include Ctrl, hence the override
                // below. Example: Shift pressed with Ctrl held gives ctrl from the modifiers and
                // shift = down, both true, so the hub latches a press.
                bool ctrl = key->modifiers() & Qt::ControlModifier;
                bool shift = key->modifiers() & Qt::ShiftModifier;
                // A modifier key's own event may or may not count it yet; its press says it.
                if (key->key() == Qt::Key_Control)
                    ctrl = down;
                if (key->key() == Qt::Key_Shift)
                    shift = down;
                m_hub.NoteKeyboardModifiers(ctrl, shift);
                break;
            }
            // Releases that happen while another application has focus never arrive here, so both
            // keys are taken as up to keep Ctrl+Shift from staying down.
            case QEvent::ApplicationDeactivate:
                m_hub.NoteKeyboardModifiers(false, false);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    HeadPoseHub& m_hub;
};

}  // namespace

SensorCommands::SensorCommands(HeadPoseHub& hub, std::function<bool()> recording, QObject* parent)
    : QObject(parent), m_hub(hub), m_recording(std::move(recording)) {}

// Nine port commands per serial gyro (indices 0 to 8, upper end exclusive) and eight directions
// (both ends inclusive); Run tests the same ranges.
bool SensorCommands::Handles(int id) {
    return id == cmd::kManual || (id >= cmd::kM5StickPort0 && id < cmd::kM5StickPort0 + 9) ||
           (id >= cmd::kMpu6050Port0 && id < cmd::kMpu6050Port0 + 9) ||
           (id >= cmd::kDirection1 && id <= cmd::kDirection8) || id == cmd::kPhone ||
           id == cmd::kSimulatedHead;
}

void SensorCommands::Run(int id) {
    if (id == cmd::kManual)
        OnManual();
    else if (id >= cmd::kM5StickPort0 && id < cmd::kM5StickPort0 + 9)
        OnM5Stick(id);
    else if (id >= cmd::kMpu6050Port0 && id < cmd::kMpu6050Port0 + 9)
        OnMpu6050(id);
    else if (id >= cmd::kDirection1 && id <= cmd::kDirection8)
        m_hub.SetSensorDirection(id - cmd::kDirection1 + 1);
    else if (id == cmd::kPhone)
        OnPhone();
    else if (id == cmd::kSimulatedHead)
        OnSimulatedHead();
}

// The restart of a reader while recording: the old reader is stopped and awaited (it gives its
// port up) before the new one is started.
void SensorCommands::RestartForRecording(const std::function<void()>& start) {
    // The old reader is joined first so its port is free before the new reader opens it; listeners
    // are told once after the stop and once after the start.
    m_hub.StopAndJoinReaders();
    emit RecordingModeApplied();
    start();
    emit RecordingModeApplied();
}

void SensorCommands::WatchKeyboardModifiers() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new ModifierWatcher(m_hub, this));
}

void SensorCommands::OnManual() {
    // When this returns true the command changes nothing at all.
    if (ManualHeadPosition())
        return;
    g_settings.SetText(kSlotSensorMode, "0");
    emit SensorModeShown(0);
    // Outside a recording only the setting changes. While recording, the readers are stopped
    // without a join: no new reader follows, so no port has to be waited for.
    if (m_recording()) {
        m_hub.StopReaders();
        emit RecordingModeApplied();
    }
}

void SensorCommands::OnM5Stick(int id) {
    // i indexes the discovered ports. Example: kM5StickPort0 + 2 takes ports[2]. An index past the
    // list leaves the settings and the panel untouched.
    const int i = id - cmd::kM5StickPort0;
    const auto& ports = m_hub.ComPorts().ports;
    if (i < 0 || i >= static_cast<int>(ports.size()))
        return;
    emit SensorModeShown(1);
    g_settings.SetText(kSlotSensorMode, "1");
    // The setting keeps the COM number, not the menu index.
    g_settings.SetInt(kSlotComPort, ports[static_cast<std::size_t>(i)]);
    // Outside a recording the reader is not started here; only the settings change.
    if (m_recording())
        RestartForRecording([this] { m_hub.Serial().Start(SerialGyro::M5Stick); });
}

void SensorCommands::OnMpu6050(int id) {
    const int i = id - cmd::kMpu6050Port0;
    const auto& ports = m_hub.ComPorts().ports;
    if (i < 0 || i >= static_cast<int>(ports.size()))
        return;
    emit SensorModeShown(2);
    g_settings.SetText(kSlotSensorMode, "2");
    g_settings.SetInt(kSlotComPort, ports[static_cast<std::size_t>(i)]);
    if (m_recording())
        RestartForRecording([this] { m_hub.Serial().Start(SerialGyro::Mpu6050); });
}

void SensorCommands::OnPhone() {
    // Phone already chosen: the setup text is shown again, and the running receiver keeps its port
    // because nothing is restarted.
    if (g_settings.Contains(kSlotSensorMode, "3")) {
        ShowPhoneSetup();
        return;
    }
    emit SensorModeShown(3);
    g_settings.SetText(kSlotSensorMode, "3");
    ShowPhoneSetup();
    if (m_recording())
        RestartForRecording([this] { m_hub.Phone().Start(); });
}

// Like the phone: chosen outside a recording, the reader starts with the next live view.
void SensorCommands::OnSimulatedHead() {
    // Already chosen: nothing is stored, emitted or restarted.
    if (IsSimulatedSensorModeText(g_settings.Text(kSlotSensorMode)))
        return;
    emit SensorModeShown(kSimulatedSensorMode);
    g_settings.SetText(kSlotSensorMode, kSimulatedSensorModeText);
    if (m_recording())
        RestartForRecording([this] { m_hub.Simulated().Start(); });
}
