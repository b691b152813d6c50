// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/panelwidget.h"

#include <QPainter>
#include <QResizeEvent>

PanelWidget::PanelWidget(QWidget* parent, QColor ground) : QWidget(parent), m_ground(ground) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Like a static control, a panel takes no clicks: they reach the window (the seek bar).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_image = QImage(1, 1, QImage::Format_RGB32);
    m_image.fill(m_ground);
}

void PanelWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_image);
}

void PanelWidget::resizeEvent(QResizeEvent* event) {
    const QSize size = event->size().expandedTo(QSize(1, 1));
    if (size == m_image.size())
        return;
    // Keep what was drawn; new room takes the ground colour.
    QImage grown(size, QImage::Format_RGB32);
    grown.fill(m_ground);
    QPainter p(&grown);
    p.drawImage(0, 0, m_image);
    p.end();
    m_image = std::move(grown);
}
