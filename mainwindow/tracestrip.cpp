// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/tracestrip.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QColor kBackground(22, 24, 28);
const QColor kGrid(70, 74, 82);
const QColor kCursor(255, 255, 255);
// The alpha of 70 lets the traces and the grid show through the shading.
const QColor kFastPhase(220, 60, 60, 70);
// Eye 0 and eye 1, horizontal and vertical rows alike.
const std::array<QColor, 2> kEyeColours{QColor(255, 170, 40), QColor(90, 200, 255)};

using RowScale = TraceStrip::RowScale;

void DrawSeries(QPainter& p, const std::vector<float>& values, int first, int count,
                double framesPerPixel, const QRectF& row, const RowScale& scale);

}  // namespace

// The middle of a series (its median) and the half-height of its row: the 98th percentile of
// the distance from the middle, rounded up to 5 degrees, at least 5. A blink's outliers do not
// squash the trace.
TraceStrip::RowScale TraceStrip::ScaleOf(const std::vector<const std::vector<float>*>& series) {
    // The finite values of all the series are pooled, so every series handed in shares one middle
    // and one range, and frames where the pupil was not seen never count.
    std::vector<float> values;
    for (const auto* s : series)
        for (const float v : *s)
            if (std::isfinite(v))
                values.push_back(v);
    RowScale scale;
    // With no finite value at all, the default scale applies: middle 0 and ±5°.
    if (values.empty())
        return scale;
    // nth_element puts the median in place without a full sort; with an even count it takes the
    // upper of the two middle values.
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    scale.middle = *mid;
    // The pooled values are reused in place to hold each value's distance from the middle.
    for (float& v : values)
        v = std::abs(v - static_cast<float>(scale.middle));
    // The index of the 98th percentile: with 1000 values, (999 * 98) / 100 = 979.
    auto p98 = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) * 98 / 100);
    std::nth_element(values.begin(), p98, values.end());
    // The distance is rounded up to a multiple of 5, never below 5; for example, 12.3° gives ±15°
    // and 2° gives ±5°.
    scale.halfRange = std::max(5.0, std::ceil(*p98 / 5.0) * 5.0);
    return scale;
}

namespace {

void DrawSeries(QPainter& p, const std::vector<float>& values, int first, int count,
                double framesPerPixel, const QRectF& row, const RowScale& scale) {
    // Half the row's height spans halfRange degrees: a 40-pixel row at ±10° gives 2 pixels a
    // degree.
    const double yPerDegree = row.height() / 2.0 / scale.halfRange;
    const auto yOf = [&](float v) {
        const double y = row.center().y() - (v - scale.middle) * yPerDegree;
        // Values beyond the range are held on the row's edge, so a blink cannot spill into the
        // other row.
        return std::clamp(y, row.top(), row.bottom());
    };
    // The end is bounded by the series' own length, so a series shorter than the view is drawn
    // only as far as it goes.
    const int end = std::min<int>(first + count, static_cast<int>(values.size()));
    if (framesPerPixel <= 2.0) {
        // Few frames a column: a line through every frame, broken where the pupil was not seen.
        QPainterPath path;
        // open records whether the path has a current point; a NaN clears it, so the next visible
        // frame starts a new subpath with moveTo instead of bridging the gap.
        bool open = false;
        for (int f = first; f < end; ++f) {
            const float v = values[static_cast<std::size_t>(f)];
            if (!std::isfinite(v)) {
                open = false;
                continue;
            }
            // Each frame is drawn at the middle of its span of pixels: at 0.5 frames a pixel,
            // frame first + 3 sits at x = 7.
            const QPointF pt(row.left() + (f - first + 0.5) / framesPerPixel, yOf(v));
            if (open)
                path.lineTo(pt);
            else
                path.moveTo(pt);
            open = true;
        }
        p.drawPath(path);
        return;
    }
    // Many frames a column: each column's lowest to highest value, joined to the next column, so
    // a fast phase stays a full stroke however far the view is zoomed out.
    const int columns = static_cast<int>(std::ceil(count / framesPerPixel));
    bool havePrevious = false;
    double previousLast = 0.0;
    for (int c = 0; c < columns; ++c) {
        // Column c covers frames from c * fpp up to (c + 1) * fpp, truncated: at 2.5 frames a
        // pixel, column 2 covers frames first + 5 and first + 6.
        const int f0 = first + static_cast<int>(c * framesPerPixel);
        const int f1 = std::min(end, first + static_cast<int>((c + 1) * framesPerPixel));
        float lo = 0, hi = 0, last = 0;
        bool any = false;
        for (int f = f0; f < f1; ++f) {
            const float v = values[static_cast<std::size_t>(f)];
            if (!std::isfinite(v))
                continue;
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            last = v;
            any = true;
        }
        // A column with no visible frame breaks the joining line, as a NaN breaks the path above.
        if (!any) {
            havePrevious = false;
            continue;
        }
        const double x = row.left() + c + 0.5;
        if (havePrevious)
            p.drawLine(QPointF(x - 1, previousLast), QPointF(x, yOf(lo)));
        p.drawLine(QPointF(x, yOf(lo)), QPointF(x, yOf(hi)));
        // The last value is kept in pixels, ready for the next column's joining stroke.
        previousLast = yOf(last);
        havePrevious = true;
    }
}

}  // namespace

TraceStrip::TraceStrip(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget first, so Qt need not clear the background before each
    // paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, which is the only time
    // mouseMoveEvent acts.
    setMouseTracking(false);
}

// The scales are worked out once here rather than on each paint. The horizontal rows of all eyes
// share one scale and the vertical rows another, so both eyes can be compared on the same axis.
void TraceStrip::SetData(TraceStripData data) {
    m_data = std::move(data);
    std::vector<const std::vector<float>*> xs, ys;
    for (const auto& eye : m_data.eyes) {
        xs.push_back(&eye.xDeg);
        ys.push_back(&eye.yDeg);
    }
    m_xScale = ScaleOf(xs);
    m_yScale = ScaleOf(ys);
    // The cursor is clamped into the new recording, and any drag in progress is dropped so the
    // view re-centres on it.
    m_cursor = std::clamp(m_cursor, 0, std::max(0, m_data.frameCount - 1));
    m_dragging = false;
    update();
}

void TraceStrip::Clear() {
    // SetData({}) only schedules the repaint, so the paint that follows also sees the progress
    // text cleared.
    SetData({});
    m_progress.clear();
}

void TraceStrip::SetProgressText(const QString& text) {
    // An unchanged text causes no repaint; progress may be posted often.
    if (text == m_progress)
        return;
    m_progress = text;
    update();
}

void TraceStrip::SetCursorFrame(int frame) {
    // With no frames the cursor stays at 0.
    frame = std::clamp(frame, 0, std::max(0, m_data.frameCount - 1));
    if (frame == m_cursor)
        return;
    m_cursor = frame;
    update();
}

int TraceStrip::PlotWidth() const {
    return std::max(1, width() - kTextWidth);
}

int TraceStrip::ViewFrames() const {
    // kViewSeconds of frames, capped by the recording and at least 1: at 30 fps that is 600
    // frames, a 300-frame recording shows all 300, and an unknown rate shows the whole recording.
    const int span = m_data.fps > 0 ? static_cast<int>(std::lround(kViewSeconds * m_data.fps))
                                    : m_data.frameCount;
    return std::max(1, std::min(m_data.frameCount, span));
}

int TraceStrip::ViewFirstFrame() const {
    if (m_dragging)
        return m_dragViewFirst;
    const int span = ViewFrames();
    // The view centres on the cursor and stops at either end: with a span of 600 in 3000 frames,
    // cursor 100 gives 0 and cursor 2900 gives 2400.
    return std::clamp(m_cursor - span / 2, 0, std::max(0, m_data.frameCount - span));
}

double TraceStrip::FramesPerPixel() const {
    // For example, 600 frames across a 300-pixel plot give 2 frames a pixel.
    return static_cast<double>(ViewFrames()) / PlotWidth();
}

int TraceStrip::FrameAt(int x) const {
    if (m_data.frameCount <= 0)
        return 0;
    // Frames are counted from the view's first frame: first 400 at 2.5 frames a pixel puts x = 10
    // on frame 425.
    const int frame = ViewFirstFrame() + static_cast<int>(std::floor(x * FramesPerPixel()));
    return std::clamp(frame, 0, m_data.frameCount - 1);
}

QString TraceStrip::CursorText() const {
    // The first window holding the cursor wins if windows overlap.
    for (const auto& w : m_data.windows)
        if (m_cursor >= w.firstFrame && m_cursor < w.endFrame)
            return w.text;
    return {};
}

void TraceStrip::SeekTo(int x) {
    if (m_data.frameCount <= 0)
        return;
    // The x is held within the plot, so a drag past either side seeks to the edge of the view
    // instead of into the text area.
    const int frame = FrameAt(std::clamp(x, 0, PlotWidth() - 1));
    SetCursorFrame(frame);
    // The request goes out even when the frame has not changed, since SetCursorFrame only skips
    // the repaint.
    emit SeekRequested(frame);
}

void TraceStrip::SetSeekable(bool seekable) {
    m_seekable = seekable;
    update();
}

void TraceStrip::SetFixationMarks(int first, int second) {
    m_fixations[0] = first;
    m_fixations[1] = second;
    update();
}

void TraceStrip::contextMenuEvent(QContextMenuEvent* event) {
    // A strip that is not seekable, has no data or is clicked in its text area leaves the event to
    // QWidget's default handling.
    if (!m_seekable || m_data.frameCount <= 0 || event->pos().x() >= PlotWidth()) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // The frame is taken when the menu opens, so the mark lands where the click was even if
    // playback moves the cursor while the menu is up.
    const int frame = FrameAt(event->pos().x());
    QMenu menu(this);
    connect(menu.addAction(QString::fromUtf8(kMarkFixation1Text)), &QAction::triggered, this,
            [this, frame] { emit FixationMarked(0, frame); });
    connect(menu.addAction(QString::fromUtf8(kMarkFixation2Text)), &QAction::triggered, this,
            [this, frame] { emit FixationMarked(1, frame); });
    menu.exec(event->globalPos());
}

void TraceStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_data.frameCount <= 0 || !m_seekable) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The view is frozen before seeking: while m_dragging is set, ViewFirstFrame returns this
    // frame instead of centring on the moving cursor.
    m_dragViewFirst = ViewFirstFrame();
    m_dragging = true;
    SeekTo(static_cast<int>(event->position().x()));
}

void TraceStrip::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging)
        SeekTo(static_cast<int>(event->position().x()));
}

void TraceStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        // Once the drag ends, ViewFirstFrame centres on the cursor again; the repaint shows the
        // view in its new place.
        m_dragging = false;
        update();
    }
}

void TraceStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const int plotWidth = PlotWidth();
    // Two rows, one over the other, with a few pixels between each row and the middle line.
    const QRectF upper(0, 2, plotWidth, height() / 2.0 - 3);
    const QRectF lower(0, height() / 2.0 + 1, plotWidth, height() / 2.0 - 3);

    QFont small = font();
    // The small font follows the strip's height, kept between 11 and 14 pixels.
    small.setPixelSize(std::clamp(height() / 7, 11, 14));
    p.setFont(small);

    // The text beside the strip.
    const QRectF textArea(plotWidth + 8, 2, kTextWidth - 10, height() - 4);
    p.setPen(QColor(230, 230, 230));
    QString text;
    if (!m_data.summary.isEmpty())
        text += m_data.summary;
    const QString here = CursorText();
    if (!here.isEmpty())
        text += (text.isEmpty() ? "" : "\n") + here;
    if (!m_progress.isEmpty())
        text += (text.isEmpty() ? "" : "\n") + m_progress;
    p.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);

    p.setPen(kGrid);
    p.drawLine(QPointF(0, upper.center().y()), QPointF(plotWidth, upper.center().y()));
    p.drawLine(QPointF(0, lower.center().y()), QPointF(plotWidth, lower.center().y()));
    p.drawLine(QPointF(0, height() / 2.0), QPointF(plotWidth, height() / 2.0));
    // With no data only the grid and the text are drawn.
    if (m_data.frameCount <= 0)
        return;

    const int first = ViewFirstFrame();
    const int count = ViewFrames();
    const double fpp = FramesPerPixel();

    // Fast phases, over both rows.
    for (const auto& eye : m_data.eyes)
        for (const auto& [f0, f1] : eye.fastPhases) {
            // The second frame of a fast phase is its last, inclusive, hence f1 + 1 for its right
            // edge; phases wholly outside the view are skipped.
            if (f1 < first || f0 >= first + count)
                continue;
            const double x0 = (f0 - first) / fpp;
            // At least 2 pixels wide, so a one-frame phase still shows when many frames share a
            // pixel.
            const double x1 = std::max(x0 + 2.0, (f1 + 1 - first) / fpp);
            p.fillRect(QRectF(x0, 0, x1 - x0, height()), kFastPhase);
        }

    const RowScale& xScale = m_xScale;
    const RowScale& yScale = m_yScale;
    // Antialiasing is used only in the per-frame mode, where lines run at angles; the column
    // strokes are vertical.
    p.setRenderHint(QPainter::Antialiasing, fpp <= 2.0);
    for (std::size_t e = 0; e < m_data.eyes.size(); ++e) {
        // Eyes take their colour by index modulo 2, so a third eye would reuse eye 0's colour.
        p.setPen(QPen(kEyeColours[e % kEyeColours.size()], 1.5));
        DrawSeries(p, m_data.eyes[e].xDeg, first, count, fpp, upper, xScale);
        DrawSeries(p, m_data.eyes[e].yDeg, first, count, fpp, lower, yScale);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    p.setPen(QColor(170, 170, 170));
    p.drawText(upper.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("H ±%1°").arg(xScale.halfRange));
    p.drawText(lower.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("V ±%1°").arg(yScale.halfRange));

    // The calibration's fixations, as marked.
    for (int k = 0; k < 2; ++k) {
        const int f = m_fixations[k];
        // An unmarked fixation (-1) is always outside the view, whose first frame is never below
        // 0.
        if (f < first || f >= first + count)
            continue;
        const double x = (f - first + 0.5) / fpp;
        p.setPen(QPen(QColor(120, 255, 120), 1, Qt::DashLine));
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
        p.drawText(QPointF(x + 3, height() - 4), QString::number(k + 1));
    }

    // A strip that only shows has no cursor.
    if (m_seekable && m_cursor >= first && m_cursor < first + count) {
        const double x = (m_cursor - first + 0.5) / fpp;
        p.setPen(QPen(kCursor, 1));
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
}
