#include "headpose/sensorcommands.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <utility>

#include "headpose/headpose.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorreaders.h"
#include "settings/demosources.h"
#include "settings/settings.h"

namespace {
// Keeps the copy of the Ctrl and Shift state that the M5StickC Plus reader polls; the reader
// must not ask the window system from its own thread.
class ModifierWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool down = event->type() == QEvent::KeyPress;
                bool ctrl = key->modifiers() & Qt::ControlModifier;
                bool shift = key->modifiers() & Qt::ShiftModifier;
                // A modifier key's own event may or may not count it yet; its press says it.
                if (key->key() == Qt::Key_Control)
                    ctrl = down;
                if (key->key() == Qt::Key_Shift)
                    shift = down;
                NoteKeyboardModifiers(ctrl, shift);
                break;
            }
            case QEvent::ApplicationDeactivate:
                NoteKeyboardModifiers(false, false);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

SensorCommands::SensorCommands(std::function<bool()> recording, QObject* parent)
    : QObject(parent), m_recording(std::move(recording)) {}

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
        SetSensorDirection(id - cmd::kDirection1 + 1);
    else if (id == cmd::kPhone)
        OnPhone();
    else if (id == cmd::kSimulatedHead)
        OnSimulatedHead();
}

// The restart of a reader while recording: the old reader is stopped and awaited (it gives its
// port up) before the new one is started.
void SensorCommands::RestartForRecording(void (*start)()) {
    StopAndJoinSensorReaders();
    emit RecordingModeApplied();
    start();
    emit RecordingModeApplied();
}

void SensorCommands::WatchKeyboardModifiers() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new ModifierWatcher(this));
}

void SensorCommands::OnManual() {
    if (ManualHeadPosition())
        return;
    g_settings.SetText(kSlotSensorMode, "0");
    emit SensorModeShown(0);
    if (m_recording()) {
        StopSensorReaders();
        emit RecordingModeApplied();
    }
}

void SensorCommands::OnM5Stick(int id) {
    const int i = id - cmd::kM5StickPort0;
    if (i < 0 || i >= static_cast<int>(g_comPorts.size()))
        return;
    emit SensorModeShown(1);
    g_settings.SetText(kSlotSensorMode, "1");
    g_settings.SetInt(kSlotComPort, g_comPorts[static_cast<std::size_t>(i)]);
    if (m_recording())
        RestartForRecording(&StartM5StickReader);
}

void SensorCommands::OnMpu6050(int id) {
    const int i = id - cmd::kMpu6050Port0;
    if (i < 0 || i >= static_cast<int>(g_comPorts.size()))
        return;
    emit SensorModeShown(2);
    g_settings.SetText(kSlotSensorMode, "2");
    g_settings.SetInt(kSlotComPort, g_comPorts[static_cast<std::size_t>(i)]);
    if (m_recording())
        RestartForRecording(&StartMpu6050Reader);
}

void SensorCommands::OnPhone() {
    if (g_settings.Contains(kSlotSensorMode, "3")) {
        ShowPhoneSetup();
        return;
    }
    emit SensorModeShown(3);
    g_settings.SetText(kSlotSensorMode, "3");
    ShowPhoneSetup();
    if (m_recording())
        RestartForRecording(&StartPhoneReceiver);
}

// Like the phone: chosen outside a recording, the reader starts with the next live view.
void SensorCommands::OnSimulatedHead() {
    if (IsSimulatedSensorModeText(g_settings.Text(kSlotSensorMode)))
        return;
    emit SensorModeShown(kSimulatedSensorMode);
    g_settings.SetText(kSlotSensorMode, kSimulatedSensorModeText);
    if (m_recording())
        RestartForRecording(&StartSimulatedHead);
}
