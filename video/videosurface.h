#pragma once

#include <QWidget>

// The widget placed at g_videoRect that paints the latest frame handed over by the workers.
// Mouse events pass through to the main window.
class VideoSurface : public QWidget {
    Q_OBJECT

public:
    explicit VideoSurface(QWidget* parent);
};
