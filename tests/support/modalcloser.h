// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

// Answers every modal dialog that opens while it lives with reject() (Escape), so a test can
// run code that opens the patient ID keypad or a message box without a person at the keyboard.
class ModalCloser : public QObject {
public:
    ModalCloser() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++m_closed;
                dialog->reject();
            }
        });
        m_timer.start();
    }
    int Closed() const { return m_closed; }

private:
    QTimer m_timer;
    int m_closed = 0;
};
