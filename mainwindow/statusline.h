// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QTimer>

// The main window's status line: one short notice at the foot of the window that needs no
// answer (why a recording left no file, why it ended early). It stays a while, then hides.
// Any thread may post to it through the message seam's ShowStatus; it lives on the UI thread.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    // How long a notice stays before the line hides again.
    static constexpr int kShowMs = 30000;

    explicit StatusLine(QWidget* parent);
    ~StatusLine() override;

    // Shows text now (UI thread). An empty text hides the line.
    Q_INVOKABLE void ShowText(const QString& text);
    // Places the line along the foot of a client area of the given size.
    void Place(int clientWidth, int clientHeight);

private:
    QTimer m_hide;
    int m_observer = 0;  // the message seam's handle, removed on destruction
};
