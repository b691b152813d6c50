#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include "app/commandids.h"
#include "app/kiravo2dlg.h"
#include "headpose/headpose.h"
#include "headpose/phonereceiver.h"
#include "headpose/sensorreaders.h"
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

// The restart of a reader while recording: the old reader is stopped and awaited (it gives its
// port up) before the new one is started.
void RestartForRecording(CKiravo2Dlg& dlg, void (*start)()) {
    StopAndJoinSensorReaders();
    dlg.SetMode(0);
    start();
    dlg.SetMode(0);
}
}  // namespace

void CKiravo2Dlg::WatchKeyboardModifiers() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new ModifierWatcher(this));
}

void CKiravo2Dlg::OnSensorManual(int) {
    if (ManualHeadPosition())
        return;
    g_settings.SetText(kSlotSensorMode, "0");
    PaintSensorPanel(0);
    if (m_mode == 0) {
        StopSensorReaders();
        SetMode(0);
    }
}

void CKiravo2Dlg::OnSensorM5Stick(int id) {
    const int i = id - cmd::kM5StickPort0;
    if (i < 0 || i >= static_cast<int>(g_comPorts.size()))
        return;
    PaintSensorPanel(1);
    g_settings.SetText(kSlotSensorMode, "1");
    g_settings.SetInt(kSlotComPort, g_comPorts[static_cast<std::size_t>(i)]);
    if (m_mode == 0)
        RestartForRecording(*this, &StartM5StickReader);
}

void CKiravo2Dlg::OnSensorMpu6050(int id) {
    const int i = id - cmd::kMpu6050Port0;
    if (i < 0 || i >= static_cast<int>(g_comPorts.size()))
        return;
    PaintSensorPanel(2);
    g_settings.SetText(kSlotSensorMode, "2");
    g_settings.SetInt(kSlotComPort, g_comPorts[static_cast<std::size_t>(i)]);
    if (m_mode == 0)
        RestartForRecording(*this, &StartMpu6050Reader);
}

void CKiravo2Dlg::OnSensorDirection(int id) {
    SetSensorDirection(id - cmd::kDirection1 + 1);
}

void CKiravo2Dlg::OnSensorPhone(int) {
    if (g_settings.Contains(kSlotSensorMode, "3")) {
        ShowPhoneSetup();
        return;
    }
    PaintSensorPanel(3);
    g_settings.SetText(kSlotSensorMode, "3");
    ShowPhoneSetup();
    if (m_mode == 0)
        RestartForRecording(*this, &StartPhoneReceiver);
}
