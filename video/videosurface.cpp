// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/videosurface.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include "video/screenscale.h"

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoSurface::Present(const cv::Mat& frame, const FrameStamp& stamp) {
    if (frame.empty()) {
        if (m_emptyPassGrid.exchange(stamp.grid) != stamp.grid)
            QMetaObject::invokeMethod(this, "ShowGrid", Qt::QueuedConnection,
                                      Q_ARG(bool, stamp.grid));
        return;
    }
    if (frame.type() != CV_8UC3)
        return;
    // What the area will show: a pass without a picture after it changes only what differs.
    m_emptyPassGrid = stamp.grid;
    FrameStamp shown = stamp;
    if (stamp.keepScaling)
        shown.smooth = m_smoothScaling.load();
    else
        m_smoothScaling = stamp.smooth;
    // A smooth scaling is made by the video thread, in the screen's format, so the paint is a
    // plain copy. A frame shown at its own size or scaled plainly is scaled by the paint itself,
    // in one pass straight into the window's picture: preparing it here would cost a pass and a
    // copy more. A recording's frame (given read-only) is always scaled by the paint: its thread
    // has no time to spare. A frame the screen would drop anyway is not prepared.
    cv::Mat display;
    const cv::Size area(m_areaWidth, m_areaHeight);
    if (shown.smooth && !shown.readOnly && frame.size() != area && area.width > 0 &&
        area.height > 0 && (shown.playSymbol || !m_slot.Pending())) {
        // Both made in buffers used before: new ones of this size cost more in page faults than
        // the scaling itself. The scaled picture is this thread's own.
        thread_local cv::Mat scaled;
        cv::resize(frame, scaled, area, 0, 0,
                   area.width < frame.cols / 2 ? cv::INTER_AREA : cv::INTER_LINEAR);
        display = m_slot.TakeSpareDisplay();
        cv::cvtColor(scaled, display, cv::COLOR_BGR2BGRA);
    }
    if (m_slot.Put(frame, shown, std::move(display)))
        // Queued by name: nothing made on the video thread (a slot object) is used or freed on
        // the other, where only Qt's own uninstrumented reference count would order it.
        QMetaObject::invokeMethod(this, "TakeFrame", Qt::QueuedConnection);
}

void VideoSurface::PostFill(const QColor& color) {
    QMetaObject::invokeMethod(this, "ShowFill", Qt::QueuedConnection, Q_ARG(QColor, color));
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
    m_areaWidth = event->size().width();
    m_areaHeight = event->size().height();
    QWidget::resizeEvent(event);
}

void VideoSurface::TakeFrame() {
    if (!m_slot.Take(m_frame, m_stamp, m_display))
        return;
    m_hasFrame = true;
    m_playSymbol = m_stamp.playSymbol;
    ++m_shownSerial;
    update();
}

void VideoSurface::ShowGrid(bool grid) {
    m_fillGrid = grid;
    if (m_hasFrame)
        m_stamp.grid = grid;
    update();
}

void VideoSurface::ShowFill(const QColor& color) {
    // A frame still waiting in the slot is older than this request.
    m_slot.Discard();
    m_marks.clear();
    m_hasFrame = false;
    m_playSymbol = false;
    m_fillGrid = false;
    // A live view still without pictures puts its grid up again with its next pass.
    m_emptyPassGrid = false;
    m_fill = color;
    ++m_shownSerial;
    update();
}

void VideoSurface::ShowStill(const cv::Mat& frame, bool playSymbol) {
    m_slot.Discard();
    m_marks.clear();
    if (frame.empty() || frame.type() != CV_8UC3) {
        // A file without a picture: the cleared area, with the symbol that it can be played.
        ShowFill(kEmptyVideoColor);
        m_playSymbol = playSymbol;
        ++m_shownSerial;
        return;
    }
    // A frame given read-only is its sender's buffer: it is let go, not written over.
    if (HeldElsewhere(m_frame))
        m_frame.release();
    frame.copyTo(m_frame);
    m_display.release();
    m_stamp = FrameStamp{};
    m_stamp.smooth = true;
    m_smoothScaling = true;
    m_hasFrame = true;
    m_playSymbol = playSymbol;
    ++m_shownSerial;
    update();
}

void VideoSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const auto drawGrid = [&] {
        // The nine cells of the click grid.
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(0, h / 3, w, h / 3);
        painter.drawLine(0, (2 * h) / 3, w, (2 * h) / 3);
        painter.drawLine(w / 3, 0, w / 3, h);
        painter.drawLine((2 * w) / 3, 0, (2 * w) / 3, h);
    };
    const auto drawPlaySymbol = [&] {
        const QColor grey(200, 200, 200);
        for (int i = 0; i < 30; ++i)
            painter.fillRect(w / 2 - 30, h / 2 - 30 + i, 2 * i, 1, grey);
        for (int j = 0; j < 30; ++j)
            painter.fillRect(w / 2 - 30, h / 2 + j, 60 - 2 * j, 1, grey);
    };
    const auto drawNote = [&] {
        if (m_note.isEmpty())
            return;
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        const QRect box = painter.fontMetrics().boundingRect(m_note).adjusted(-5, -3, 5, 3);
        // Bottom left: the head figure takes the top left corner, the ID keypad the right side.
        const QRect placed = box.translated(4 - box.left(), h - 4 - box.bottom());
        painter.fillRect(placed, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, m_note);
    };
    if (!m_hasFrame) {
        painter.fillRect(rect(), m_fill);
        if (m_fillGrid)
            drawGrid();
        if (m_playSymbol)
            drawPlaySymbol();
        drawNote();
        return;
    }
    if (m_display.cols == w && m_display.rows == h) {
        // Scaled by the video thread: B, G, R, x bytes are the screen's 32-bit pixels.
        const QImage image(m_display.data, w, h, static_cast<qsizetype>(m_display.step[0]),
                           QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
    } else if (!m_stamp.smooth || (m_frame.cols == w && m_frame.rows == h)) {
        PaintNearest(painter, event->region());
    } else {
        // The frame's own rows, with its stride: any width shows correctly.
        const QImage image(m_frame.data, m_frame.cols, m_frame.rows,
                           static_cast<qsizetype>(m_frame.step[0]), QImage::Format_BGR888);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_stamp.smooth);
        painter.drawImage(rect(), image);
    }
    if (!m_marks.empty() && m_marksFrame.width() > 0 && m_marksFrame.height() > 0) {
        // The frame fills the area: a pixel's centre (x, y) lies at (x + 0.5) of its width.
        const double sx = static_cast<double>(w) / m_marksFrame.width();
        const double sy = static_cast<double>(h) / m_marksFrame.height();
        const double r = std::max(6.0, 0.012 * (w + h));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kMarkColor, 2));
        painter.setBrush(Qt::NoBrush);
        for (const QPointF& p : m_marks) {
            const QPointF c((p.x() + 0.5) * sx, (p.y() + 0.5) * sy);
            painter.drawEllipse(c, r, r);
            painter.drawLine(c - QPointF(r * 1.6, 0), c - QPointF(r * 0.5, 0));
            painter.drawLine(c + QPointF(r * 0.5, 0), c + QPointF(r * 1.6, 0));
            painter.drawLine(c - QPointF(0, r * 1.6), c - QPointF(0, r * 0.5));
            painter.drawLine(c + QPointF(0, r * 0.5), c + QPointF(0, r * 1.6));
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (m_stamp.grid)
        drawGrid();
    if (m_playSymbol)
        drawPlaySymbol();
    drawNote();
    if (m_stamp.seq != 0 || m_stamp.readAt.time_since_epoch().count() != 0) {
        m_painted.fetch_add(1);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - m_stamp.readAt)
                            .count();
        emit FramePainted(m_stamp.seq, static_cast<qint64>(us));
    }
}

void VideoSurface::PaintNearest(QPainter& painter, const QRegion& region) {
    const cv::Size size(width(), height());
    // The window's picture itself when the painter draws on one pixel for pixel (the backing
    // store, or the image of a grab): the frame is scaled into the parts being painted, which the
    // painter's own clip bounds too.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    const QTransform& transform = painter.deviceTransform();
    if (device && device->devType() == QInternal::Image &&
        transform.type() <= QTransform::TxTranslate &&
        transform.dx() == std::floor(transform.dx()) &&
        transform.dy() == std::floor(transform.dy())) {
        auto* image = static_cast<QImage*>(device);
        const QImage::Format format = image->format();
        if (image->devicePixelRatio() == 1.0 &&
            (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
             format == QImage::Format_ARGB32_Premultiplied)) {
            const QPoint offset(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
            QRegion parts =
                region.intersected(rect()).translated(offset).intersected(image->rect());
            if (const QRegion clip = engine->systemClip(); !clip.isEmpty())
                parts &= clip;
            // The painter writes to these very bytes (it took them, unshared, when it began).
            auto* bits = const_cast<uchar*>(image->constBits());
            const auto stride = static_cast<std::size_t>(image->bytesPerLine());
            for (const QRect& part : parts) {
                const QRect own = part.translated(-offset);
                ScaleNearestToRgb32(m_frame, size,
                                    cv::Rect(own.x(), own.y(), own.width(), own.height()),
                                    bits + static_cast<std::size_t>(part.y()) * stride +
                                        static_cast<std::size_t>(part.x()) * 4,
                                    stride);
            }
            return;
        }
    }
    // Any other device (a scaled screen, a printer): the picture is made, then drawn.
    ScaleNearestToRgb32(m_frame, size, m_paintPicture);
    if (m_paintPicture.empty())
        return;
    const QImage image(m_paintPicture.data, size.width, size.height,
                       static_cast<qsizetype>(m_paintPicture.step[0]), QImage::Format_RGB32);
    painter.drawImage(0, 0, image);
}

void VideoSurface::SetNote(const QString& text) {
    if (text == m_note)
        return;
    m_note = text;
    update();
}

void VideoSurface::SetMarks(std::vector<QPointF> points, QSize frameSize) {
    if (points.empty() && m_marks.empty())
        return;
    m_marks = std::move(points);
    m_marksFrame = frameSize;
    update();
}
