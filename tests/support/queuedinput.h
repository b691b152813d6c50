// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QString>
#include <QWindow>

#include <dlfcn.h>

#include <cstdint>

// A key pressed and released as the window system delivers it: queued, and taken by an event
// loop only where user input is let in (a wait that excludes it leaves it queued). QTest sends
// its input at once, so the queued form comes from Qt's platform interface, looked up at run
// time. False when this Qt has none.
inline bool QueueKeyClick(QWindow* window, int key) {
    using HandleKey =
        bool (*)(QWindow*, QEvent::Type, int, Qt::KeyboardModifiers, const QString&, bool, ushort);
    // QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>
    static const auto handle = reinterpret_cast<HandleKey>(reinterpret_cast<std::uintptr_t>(
        dlsym(RTLD_DEFAULT,
              "_ZN22QWindowSystemInterface14handleKeyEventINS_20AsynchronousDeliveryEEEbP7QWindowN6"
              "QEvent4TypeEi6QFlagsIN2Qt16KeyboardModifierEERK7QStringbt")));
    if (!handle || !window)
        return false;
    handle(window, QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    handle(window, QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    return true;
}
