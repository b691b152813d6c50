// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/statusline.h"

#include <algorithm>

#include "platform/messageseam.h"

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xC0));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setFrameShape(QFrame::Box);
    setMargin(2);
    setTextFormat(Qt::PlainText);
    // Clicks pass through to the window and the lists beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_hide.setSingleShot(true);
    m_hide.setInterval(kShowMs);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    // Workers post by name with a plain text: nothing built on their thread crosses over.
    // The observer is removed before this object goes, and a queued call to a deleted object
    // is dropped by Qt.
    m_observer = AddStatusObserver([this](const std::string& text) {
        QMetaObject::invokeMethod(this, "ShowText", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(text)));
    });
}

StatusLine::~StatusLine() {
    RemoveStatusObserver(m_observer);
}

void StatusLine::ShowText(const QString& text) {
    setText(text);
    if (text.isEmpty()) {
        m_hide.stop();
        hide();
        return;
    }
    show();
    raise();
    m_hide.start();
}

void StatusLine::Place(int clientWidth, int clientHeight) {
    // Between the two side lists, where the seek bar's foot leaves room in most windows.
    const int h = fontMetrics().height() + 8;
    const int left = 214;
    const int width = std::max(200, clientWidth - 2 * left);
    setGeometry(left, clientHeight - h - 2, width, h);
}
