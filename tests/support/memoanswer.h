// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "keypads/setmemo.h"

// Answers the next CSetMemo that opens: types the text and presses OK, or cancels. What the
// prompt showed is kept for the test.
class MemoAnswer : public QObject {
public:
    MemoAnswer(QString text, bool ok) : m_text(std::move(text)), m_ok(ok) {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<CSetMemo*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            m_title = dialog->windowTitle();
            m_prompt = dialog->findChild<QLabel*>(QStringLiteral("1002"))->text();
            m_initial = dialog->m_edit->text();
            dialog->m_edit->setText(m_text);
            m_ok ? dialog->accept() : dialog->reject();
            m_timer.stop();
            m_answered = true;
        });
        m_timer.start();
    }
    bool Answered() const { return m_answered; }
    QString m_title;
    QString m_prompt;
    QString m_initial;

private:
    QTimer m_timer;
    QString m_text;
    bool m_ok;
    bool m_answered = false;
};
