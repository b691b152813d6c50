// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs action on the next modal dialog of type T that opens while it lives.
template <class T>
class OnModal {
public:
    explicit OnModal(std::function<void(T*)> action) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, action] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                action(dialog);
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};
