// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

// A painted static control: it keeps a backing image that the drawing operations draw into
// when they are called; a paint shows the image.
class PanelWidget : public QWidget {
    Q_OBJECT

public:
    explicit PanelWidget(QWidget* parent, QColor ground = Qt::white);

    QImage& Image() { return m_image; }
    const QImage& Image() const { return m_image; }
    // Call after drawing into Image().
    void Changed() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_image;
    QColor m_ground;
};
