// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include "support/mjpegserver.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"

class CGetNewID;
class CKiravo2Dlg;
class QWidget;

// A desktop session of the test's own for the tests that build the main window: runtime and
// data folders of its own (the single-instance lock, the trash) and the application's fonts and
// message boxes. Make one in initTestCase and keep it for the whole test.
class WindowTestSession {
public:
    WindowTestSession();

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_dataHome;
};

// One case of a main-window test: a fresh start folder made the current directory, the message
// boxes recorded, optionally a synthetic camera selected in the settings, and the window itself,
// whose creation reads the settings from the fresh folder (the defaults). The window ends (its
// workers joined, its files written) before the folder goes.
class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    TestFolder& Folder() { return m_folder; }
    ScriptedMessages& Messages() { return m_messages; }

    // Serves a synthetic camera and selects it ("Camera Number:" 9 and its address).
    MjpegServer& UseCamera(MjpegServer::Options options = {});
    MjpegServer* Camera() { return m_camera.get(); }

    // The cases start as on a machine whose first start was answered: a start without a
    // settings file offers the demo camera only after this.
    void AllowDemoCameraOffer() { m_allowDemoCameraOffer = true; }

    // Makes the window and runs its creation (the settings file is read); false when the
    // creation ends the start.
    bool Create();
    // Create, then the initialisation and the start sequence. The first ID keypad is answered
    // by keypad, or with Escape ("SET ID") when none is given.
    bool Start(std::function<void(CGetNewID*)> keypad = {});
    // Create, sized and shown without the start sequence (the video area on screen).
    bool CreateShown(int width = 1280, int height = 800);

    CKiravo2Dlg& Window() { return *m_window; }
    CKiravo2Dlg* operator->() { return m_window.get(); }
    // Ends the window as the program does at exit; safe to call twice.
    void Close();

private:
    TestFolder m_folder;
    ScriptedMessages m_messages;
    std::unique_ptr<MjpegServer> m_camera;
    std::unique_ptr<CKiravo2Dlg> m_window;
    bool m_allowDemoCameraOffer = false;
};

// Runs action on the patient ID keypad once it is the active modal dialog and ready holds.
void OnKeypad(std::function<void(CGetNewID*)> action, std::function<bool()> ready = {});
// Types keys (digits and letters) into a widget.
void TypeKeys(QWidget* target, const QString& keys);
