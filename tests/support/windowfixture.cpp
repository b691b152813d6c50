// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/windowfixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "app/instance.h"
#include "app/kiravo2dlg.h"
#include "keypads/getnewid.h"
#include "settings/settings.h"
#include "video/headmodel.h"

WindowTestSession::WindowTestSession() {
    // Both variables point into this session's own temporary folders before ConfigureApplication
    // runs, so the single-instance lock and the trash land there. They stay valid only while the
    // session object lives.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_dataHome.path().toLocal8Bit());
    ConfigureApplication();
}

WindowFixture::WindowFixture() {
}

// The window's head-pose hub joins its readers as the window goes.
WindowFixture::~WindowFixture() {
    Close();
}

MjpegServer& WindowFixture::UseCamera(MjpegServer::Options options) {
    m_camera = std::make_unique<MjpegServer>(options);
    if (!m_camera->Start())
        qFatal("the synthetic camera cannot listen");
    // Camera number 9 is the one that makes the window use the IP camera address set on the next
    // line.
    g_settings.SetText(kSlotCameraNumber, "9");
    g_settings.SetText(kSlotIpCameraAddress, m_camera->Url());
    return *m_camera;
}

bool WindowFixture::Create() {
    Close();  // a case may start the program a second time
    m_window = std::make_unique<CKiravo2Dlg>();
    // The camera chosen before the window exists outlives the settings file's reading.
    const std::string camera = g_settings.Text(kSlotCameraNumber);
    const std::string address = g_settings.Text(kSlotIpCameraAddress);
    if (!m_window->OnCreate())
        return false;
    // The demo camera offer survives only when the window itself chose to offer it and the case
    // has called AllowDemoCameraOffer.
    m_window->m_offerDemoCamera = m_window->m_offerDemoCamera && m_allowDemoCameraOffer;
    if (m_camera) {
        // Only when UseCamera chose a camera are the values saved before OnCreate put back over
        // those read from the settings file.
        g_settings.SetText(kSlotCameraNumber, camera);
        g_settings.SetText(kSlotIpCameraAddress, address);
    }
    return true;
}

bool WindowFixture::Start(std::function<void(CGetNewID*)> keypad) {
    if (!Create())
        return false;
    // The handler is queued before OnInitDialog, so it is already polling when the start sequence
    // shows the ID keypad.
    OnKeypad(keypad ? std::move(keypad)
                    : [](CGetNewID* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    return m_window->OnInitDialog();
}

bool WindowFixture::CreateShown(int width, int height) {
    if (!Create())
        return false;
    InitHeadModel();
    m_window->resize(width, height);
    m_window->show();
    return true;
}

void WindowFixture::Close() {
    if (!m_window)
        return;
    // OnDestroy runs before the reset, as at program exit. Once m_window is empty, a second Close
    // returns at once.
    m_window->OnDestroy();
    m_window.reset();
}

void OnKeypad(std::function<void(CGetNewID*)> action, std::function<bool()> ready) {
    // Polls on the event loop every 10 ms, rescheduling itself until a CGetNewID is the active
    // modal widget and ready, when given, returns true. There is no time limit, so it keeps
    // polling as long as no keypad appears.
    QTimer::singleShot(10, qApp, [action, ready] {
        auto* keypad = qobject_cast<CGetNewID*>(QApplication::activeModalWidget());
        if (keypad && (!ready || ready()))
            action(keypad);
        else
            OnKeypad(action, ready);
    });
}

void TypeKeys(QWidget* target, const QString& keys) {
    // Each character's Unicode value is used as the key code. This matches Qt::Key_0 to Key_9 and
    // Key_A to Key_Z, whose values are the codes of digits and upper-case letters.
    for (QChar c : keys)
        QTest::keyClick(target, Qt::Key(c.unicode()));
}
