// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reportpdf.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/atomicfile.h"

namespace fs = std::filesystem;

namespace {

// Everything below is in points (1/72 inch) on an A4 page.
constexpr double kMargin = 40;
// Top() moves the start of every page after the first down by this band, where DrawPageFrame
// writes the patient line.
constexpr double kRunningHeader = 22;  // the line at the top of every page after the first
// Bottom() stops blocks this far above the area's bottom, where the page number is drawn.
constexpr double kFooter = 22;         // the page number
constexpr double kCellPadding = 3;
constexpr double kPlotHeight = 230;
constexpr double kStillWidth = 150;
constexpr double kStillMaxHeight = 115;
// Device units per inch of the PDF. PaintReport divides the device's logical DPI by 72 to keep the
// whole layout in points.
constexpr int kPdfResolution = 1200;

const QColor kRightEyeColour(0xC0, 0x28, 0x28);  // red for the right eye, blue for the left
const QColor kLeftEyeColour(0x1F, 0x4E, 0xC8);
// Used for the single eye of a one-eye recording and for the fast-phase stroke in the legend.
const QColor kOneEyeColour(0x20, 0x20, 0x20);
const QColor kRuleColour(0x90, 0x90, 0x90);
const QColor kHeaderFill(0xE4, 0xE8, 0xEE);
const QColor kStripeFill(0xF6, 0xF7, 0xF9);
const QColor kGreyText(0x60, 0x60, 0x60);

// The painter is scaled to points; a font of pt points is asked for at pt / scale, which the
// device's resolution turns into pt device units, i.e. pt points once scaled.
struct Fonts {
    // The field order matches MakeFonts' braced list: body 9, small 7.5, bold 9, smallBold 7.5,
    // heading 12 and title 17 points.
    QFont body, small, bold, smallBold, heading, title;
};

QFont MakeFont(double pt, double scale, bool bold) {
    QFont font;
    // DejaVu for the Latin text; the IPA font for Japanese memos (Qt falls back glyph by glyph).
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("IPAPGothic")});
    // For example, 9 pt at scale s is asked for as 9/s. The painter's scale by s brings it back to
    // 9 points on the page.
    font.setPointSizeF(pt / scale);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

Fonts MakeFonts(double scale) {
    return {MakeFont(9, scale, false),  MakeFont(7.5, scale, false), MakeFont(9, scale, true),
            MakeFont(7.5, scale, true), MakeFont(12, scale, true),   MakeFont(17, scale, true)};
}

using DrawFn = std::function<void(QPainter&, const QRectF&)>;

// One placed block: the page and rectangle chosen by Flow, and a closure that paints it later in
// PaintReport. The closure must own copies of what it draws.
struct Item {
    int page = 0;
    QRectF rect;
    DrawFn draw;
};

// Places blocks down the pages: a block that does not fit below the last one starts a new page.
class Flow {
public:
    // Page 0 has no running header, so the first block starts at the area's top.
    explicit Flow(const QRectF& area) : m_area(area), m_y(area.top()) {}

    // Top and Bottom are the usable band of the current page. Remaining is the space left below
    // the last block.
    double Top() const { return m_page == 0 ? m_area.top() : m_area.top() + kRunningHeader; }
    double Bottom() const { return m_area.bottom() - kFooter; }
    double Width() const { return m_area.width(); }
    double Remaining() const { return Bottom() - m_y; }
    // The 0.01 tolerance absorbs rounding. An empty page is never abandoned, so a block taller
    // than a whole page is placed there anyway and runs past Bottom.
    bool AtTop() const { return m_y <= Top() + 0.01; }
    int Pages() const { return m_page + 1; }
    const std::vector<Item>& Items() const { return m_items; }

    void NewPage() {
        ++m_page;
        m_y = Top();
    }
    // Room for height below, or a new page.
    void EnsureRoom(double height) {
        // Moves to a new page only when the block does not fit and the current page already holds
        // something.
        if (height > Remaining() && !AtTop())
            NewPage();
    }
    // The rectangle is fixed at placement, spanning the full width. spaceAfter is added without a
    // check, so the next block's EnsureRoom decides whether it still fits.
    void Block(double height, DrawFn draw, double spaceAfter = 0) {
        EnsureRoom(height);
        m_items.push_back(
            {m_page, QRectF(m_area.left(), m_y, m_area.width(), height), std::move(draw)});
        m_y += height + spaceAfter;
    }
    // Clamped to Bottom, so a gap can use up the page but never starts one itself. The next block
    // of any height then goes to a new page.
    void Gap(double height) { m_y = std::min(m_y + height, Bottom()); }

private:
    QRectF m_area;
    int m_page = 0;
    double m_y;
    std::vector<Item> m_items;
};

// Shared by TextHeight and DrawText, so text wraps the same way when measured and when painted.
QTextOption WrapOption(Qt::Alignment align) {
    QTextOption option(align);
    // Words stay whole where they can; a name longer than its column breaks anywhere.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out at the given width and sums the line heights. Empty text is measured as a
// space so it still takes one line. Measuring against the paint device keeps the metrics at its
// resolution.
double TextHeight(const QFont& font, const QPaintDevice* device, double width,
                  const QString& text) {
    QTextLayout layout(text.isEmpty() ? QStringLiteral(" ") : text, font,
                       const_cast<QPaintDevice*>(device));
    layout.setTextOption(WrapOption(Qt::AlignLeft));
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Wraps within r by WrapOption, matching TextHeight. Text taller than r is not cut here.
void DrawText(QPainter& p, const QFont& font, const QRectF& r, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop,
              const QColor& colour = Qt::black) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, text, WrapOption(align));
}

// ---- tables: a caption, a header row and rows; rows are never split and the header comes
// again at the top of a page the table goes on to.

struct Column {
    QString title;
    // For example, the summary's shares add up to 102. On a 515 pt wide area, a share of 30 is
    // about 151.6 pt.
    double width = 0;  // a share of the table's width
    Qt::Alignment align = Qt::AlignLeft;
};

// Places a caption, a header row and the rows as Flow blocks. When a row does not fit, the caption
// (marked continued) and the header row are placed again on the next page.
void AddTable(Flow& flow, const Fonts& fonts, const QPaintDevice* device, const QString& caption,
              const std::vector<Column>& columns, const std::vector<QStringList>& rows) {
    // The shares are normalised, so only their ratios matter.
    double share = 0;
    for (const Column& c : columns)
        share += c.width;
    std::vector<double> widths;
    for (const Column& c : columns)
        widths.push_back(flow.Width() * c.width / share);

    // The height of the tallest cell wrapped inside its padded width, plus padding above and
    // below. Missing cells count as empty, which is one line.
    auto rowHeight = [&](const QStringList& cells, const QFont& font) {
        double h = 0;
        for (std::size_t c = 0; c < columns.size(); ++c)
            h = std::max(h, TextHeight(font, device, widths[c] - 2 * kCellPadding,
                                       c < std::size_t(cells.size()) ? cells[int(c)] : QString()));
        return h + 2 * kCellPadding;
    };
    // Captures columns, widths, fonts and cells by value, because the returned closure runs in
    // PaintReport after AddTable's locals are gone.
    auto drawRow = [columns, widths, fonts](const QStringList& cells, bool header, bool stripe) {
        return [columns, widths, fonts, cells, header, stripe](QPainter& p, const QRectF& r) {
            if (header || stripe)
                p.fillRect(r, header ? kHeaderFill : kStripeFill);
            double x = r.left();
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const QRectF cell(x + kCellPadding, r.top() + kCellPadding,
                                  widths[c] - 2 * kCellPadding, r.height() - 2 * kCellPadding);
                DrawText(p, header ? fonts.smallBold : fonts.small, cell,
                         c < std::size_t(cells.size()) ? cells[int(c)] : QString(),
                         columns[c].align | Qt::AlignTop);
                x += widths[c];
            }
            // A thin rule under every row, the header row included.
            p.setPen(QPen(kRuleColour, 0.4));
            p.drawLine(r.bottomLeft(), r.bottomRight());
        };
    };

    QStringList titles;
    for (const Column& c : columns)
        titles << c.title;
    // Plus 3 pt between the caption and the header row.
    const double captionH = TextHeight(fonts.bold, device, flow.Width(), caption) + 3;
    const double headerH = rowHeight(titles, fonts.smallBold);
    // Places the caption, with " (continued)" on a later page, and then the header row. The two
    // are separate blocks, each with its own EnsureRoom.
    auto placeHead = [&](bool continued) {
        const QString text = continued ? caption + QStringLiteral(" (continued)") : caption;
        flow.Block(captionH, [text, fonts](QPainter& p, const QRectF& r) {
            DrawText(p, fonts.bold, r, text);
        });
        flow.Block(headerH, drawRow(titles, true, false));
    };
    // The caption and the header stay with the first row.
    flow.EnsureRoom(captionH + headerH + (rows.empty() ? 0 : rowHeight(rows[0], fonts.small)));
    placeHead(false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double h = rowHeight(rows[i], fonts.small);
        // Checked here rather than by Block's EnsureRoom, so that the caption and header can be
        // placed at the top of the new page before the row.
        if (h > flow.Remaining()) {
            flow.NewPage();
            placeHead(true);
        }
        // Odd indices (the 2nd, 4th, … row) get the stripe fill.
        flow.Block(h, drawRow(rows[i], false, i % 2 == 1));
    }
}

// ---- the trace plot

QColor EyeColour(const AnalysisResult& result, std::size_t eye) {
    // Chosen by EyeName, so the colour follows the patient's side, mirroring included.
    if (result.eyes.size() < 2)
        return kOneEyeColour;
    return EyeName(result, eye) == QStringLiteral("Right eye") ? kRightEyeColour : kLeftEyeColour;
}

// The eye's position in degrees, for the patient: horizontal + to the patient's right, vertical
// + up. NaN where no pupil was seen or there is no scale.
struct EyeSeries {
    std::vector<double> horizontal, vertical;
};

// One value per frame of eye.frames. The horizontal value is negated unless the picture is
// mirrored, and the vertical value is always negated. Frames without a pupil, or an eye without a
// positive scale, get NaN, which breaks the trace.
EyeSeries SeriesOf(const AnalysisResult& result, const EyeAnalysis& eye) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    EyeSeries s;
    s.horizontal.reserve(eye.frames.size());
    s.vertical.reserve(eye.frames.size());
    // The picture's right is the patient's left unless mirrored.
    const double toPatientsRight = result.mirrored ? 1.0 : -1.0;
    for (const EyeFrame& f : eye.frames) {
        if (!f.visible || eye.pxPerDegree <= 0) {
            s.horizontal.push_back(kNone);
            s.vertical.push_back(kNone);
            continue;
        }
        const EyeAngles a = AnglesOf(eye, f);
        s.horizontal.push_back(toPatientsRight * a.horizontalDeg);
        s.vertical.push_back(-a.verticalDeg);
    }
    return s;
}

// Returns the first step that splits span into at most maxTicks parts. For example, a span of 20
// with 4 ticks rejects 0.5, 1 and 2 and returns 5. Spans beyond 600 × maxTicks fall back to span /
// maxTicks.
double NiceStep(double span, int maxTicks) {
    for (double step : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0})
        if (span / step <= maxTicks)
            return step;
    return span / maxTicks;
}

// A symmetric range about 0 holding all but the outermost 1 % of the values, at least ±2°.
double RangeOf(const std::vector<const std::vector<double>*>& series) {
    std::vector<double> all;
    for (const auto* s : series)
        for (double v : *s)
            if (std::isfinite(v))
                all.push_back(std::abs(v));
    double extent = 2;
    if (!all.empty()) {
        // The index of the 99th percentile among the absolute values. For example, 200 values give
        // k = 198, and one value gives k = 0.
        const std::size_t k = std::min(all.size() - 1, std::size_t(all.size() * 0.99));
        std::nth_element(all.begin(), all.begin() + long(k), all.end());
        // 15 % headroom above that percentile. For example, 8° gives 9.2°, which the list below
        // rounds up to 10.
        extent = std::max(extent, all[k] * 1.15);
    }
    // Snapped up to the next listed extent. Anything above 90 stays at 90, and the panel's clip
    // cuts larger values.
    for (double nice : {2.0, 5.0, 10.0, 15.0, 20.0, 30.0, 45.0, 60.0, 90.0})
        if (extent <= nice)
            return nice;
    return 90;
}

// The polyline of values over the frames in r; a frame without a value breaks it. Where frames are
// denser than half a point, each half point gets the lowest and highest of its frames, in their
// order, so a long recording stays a small file and still shows every fast phase's reach.
void DrawSeries(QPainter& p, const QRectF& r, const std::vector<double>& values, int frameCount,
                double range) {
    // Guards the division by frameCount in xOf.
    if (frameCount <= 0)
        return;
    const int n = std::min<int>(frameCount, int(values.size()));
    // One bucket per half point of width. For example, a 475 pt panel has 950 buckets.
    const int buckets = std::max(1, int(r.width() / 0.5));
    // Frame f sits at the centre of its slot, and the slot width is the panel width divided by
    // frameCount.
    auto xOf = [&](double f) { return r.left() + (f + 0.5) * r.width() / frameCount; };
    // +range maps to the panel's top, −range to its bottom and 0 to its centre.
    auto yOf = [&](double v) { return r.center().y() - v / range * (r.height() / 2); };
    QPainterPath path;
    bool open = false;
    auto add = [&](double x, double v) {
        if (open)
            path.lineTo(x, yOf(v));
        else
            path.moveTo(x, yOf(v));
        open = true;
    };
    // At most two frames per bucket: every frame is drawn as it is.
    if (n <= 2 * buckets) {
        for (int f = 0; f < n; ++f) {
            if (std::isfinite(values[f]))
                add(xOf(f), values[f]);
            else
                open = false;
        }
        p.drawPath(path);
        return;
    }
    int frame = 0;
    for (int b = 0; b < buckets; ++b) {
        // The bucket's end frame, rounded up. For example, with 3000 frames in 950 buckets, bucket
        // 0 takes frames 0–3 and bucket 1 takes frames 4–6.
        const int end = std::min(n, int(std::ceil(double(b + 1) * n / buckets)));
        double lo = 0, hi = 0;
        int loAt = -1, hiAt = -1;
        const int begin = frame;
        for (; frame < end; ++frame) {
            const double v = values[frame];
            // A NaN breaks the line even inside a bucket, so the next value there starts a new
            // subpath.
            if (!std::isfinite(v)) {
                open = false;
                continue;
            }
            if (loAt < 0 || v < lo)
                lo = v, loAt = frame;
            if (hiAt < 0 || v > hi)
                hi = v, hiAt = frame;
        }
        // A bucket with no finite value draws nothing, and it follows a break.
        if (loAt < 0)
            continue;
        // Both points sit at the bucket's middle frame. They are added in the order they occurred,
        // so the line between buckets joins in time order.
        const double x = xOf((begin + end - 1) / 2.0);
        add(x, loAt <= hiAt ? lo : hi);
        add(x, loAt <= hiAt ? hi : lo);
    }
    p.drawPath(path);
}

// A fast phase over its frames, drawn thicker over the trace.
void DrawFastPhase(QPainter& p, const QRectF& r, const std::vector<double>& values, int frameCount,
                   double range, const FastPhase& fp) {
    // Uses the same x and y mapping as DrawSeries, so the thick stroke lies on the trace. NaN
    // frames are skipped, and the stroke bridges them. fp.first is clamped to 0, and the end is
    // clamped to the values present.
    auto xOf = [&](int f) { return r.left() + (f + 0.5) * r.width() / frameCount; };
    auto yOf = [&](double v) { return r.center().y() - v / range * (r.height() / 2); };
    QPainterPath path;
    bool open = false;
    for (int f = std::max(0, fp.first); f <= fp.last && f < int(values.size()); ++f) {
        if (!std::isfinite(values[f]))
            continue;
        if (open)
            path.lineTo(xOf(f), yOf(values[f]));
        else
            path.moveTo(xOf(f), yOf(values[f]));
        open = true;
    }
    p.drawPath(path);
}

void DrawPanel(QPainter& p, const Fonts& fonts, const QRectF& panel, const QString& label,
               const AnalysisResult& result, const std::vector<EyeSeries>& series,
               bool horizontal) {
    std::vector<const std::vector<double>*> values;
    for (const EyeSeries& s : series)
        values.push_back(horizontal ? &s.horizontal : &s.vertical);
    // One range for all eyes of the panel, so their traces share a scale.
    const double range = RangeOf(values);

    // The axis: grid lines at a few degrees, 0 darker.
    const double step = NiceStep(2 * range, 4);
    p.setFont(fonts.small);
    // Grid lines run from the largest multiple of step within −range up to +range. For example,
    // range 15 gives step 10 and lines at −10, 0 and 10. The 1e-9 keeps the +range line despite
    // rounding in the sums.
    for (double v = -std::floor(range / step) * step; v <= range + 1e-9; v += step) {
        const double y = panel.center().y() - v / range * (panel.height() / 2);
        // The zero line uses the darker rule colour, and the others a light grey.
        p.setPen(QPen(std::abs(v) < 1e-9 ? kRuleColour : QColor(0xDD, 0xDD, 0xDD), 0.4));
        p.drawLine(QPointF(panel.left(), y), QPointF(panel.right(), y));
        p.setPen(kGreyText);
        p.drawText(QRectF(panel.left() - 30, y - 5, 27, 10), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 3));
    }
    p.setPen(QPen(kRuleColour, 0.6));
    p.drawRect(panel);
    p.save();
    // Rotates about a point 30 pt left of the panel's middle, so the label reads bottom to top
    // beside the axis numbers.
    p.translate(panel.left() - 30, panel.center().y());
    p.rotate(-90);
    DrawText(p, fonts.small, QRectF(-panel.height() / 2, -9, panel.height(), 10), label,
             Qt::AlignCenter, kGreyText);
    p.restore();

    p.save();
    // Clips traces, fast phases and ticks to the panel. Values beyond the range do not spill onto
    // the page.
    p.setClipRect(panel);
    for (std::size_t e = 0; e < series.size(); ++e) {
        const QColor colour = EyeColour(result, e);
        const std::vector<double>& v = horizontal ? series[e].horizontal : series[e].vertical;
        p.setPen(QPen(colour, 0.6));
        p.setBrush(Qt::NoBrush);
        DrawSeries(p, panel, v, result.frameCount, range);
        // The fast phases: thick over the trace, and a tick under the panel's top edge on the
        // axis they beat along.
        p.setPen(QPen(colour.darker(130), 1.6, Qt::SolidLine, Qt::RoundCap));
        for (const FastPhase& fp : result.eyes[e].nystagmus.fastPhases) {
            DrawFastPhase(p, panel, v, result.frameCount, range, fp);
        }
        p.setPen(QPen(colour, 0.8));
        // Each eye has its own row of ticks, 5.5 pt apart: eye 0 at top + 1, eye 1 at top + 6.5.
        const double lane = panel.top() + 1 + 5.5 * double(e);
        for (const FastPhase& fp : result.eyes[e].nystagmus.fastPhases) {
            // A fast phase is ticked on the horizontal panel when |dx| ≥ |dy| and on the vertical
            // panel otherwise. Ties go to the horizontal panel.
            if ((std::abs(fp.dxPx) >= std::abs(fp.dyPx)) != horizontal)
                continue;
            const double x = panel.left() + (fp.first + 0.5) * panel.width() / result.frameCount;
            p.drawLine(QPointF(x, lane), QPointF(x, lane + 4.5));
        }
    }
    p.restore();
}

// Draws a legend row, then the horizontal and vertical panels with the same eyes and time scale,
// then a time axis under the lower panel when the length is known.
void DrawTracePlot(QPainter& p, const Fonts& fonts, const QRectF& r, const AnalysisResult& result) {
    std::vector<EyeSeries> series;
    for (const EyeAnalysis& eye : result.eyes)
        series.push_back(SeriesOf(result, eye));

    // The legend.
    double x = r.left() + 40;
    const double legendY = r.top() + 6;
    p.setFont(fonts.small);
    for (std::size_t e = 0; e < result.eyes.size(); ++e) {
        p.setPen(QPen(EyeColour(result, e), 1.2));
        p.drawLine(QPointF(x, legendY), QPointF(x + 16, legendY));
        const QString name = EyeName(result, e);
        DrawText(p, fonts.small, QRectF(x + 20, legendY - 5, 80, 10), name);
        // Each legend entry takes 90 pt. The fast-phase entry follows the last eye.
        x += 90;
    }
    p.setPen(QPen(kOneEyeColour, 1.6));
    p.drawLine(QPointF(x, legendY), QPointF(x + 10, legendY));
    DrawText(p, fonts.small, QRectF(x + 14, legendY - 5, 300, 10),
             QStringLiteral("fast phases (thick; ticks at the top mark their start)"));

    const double left = r.left() + 40;
    const double top = r.top() + 16;
    const double axisH = 22;
    const double gap = 8;
    // What is left after the legend (16), the time axis (22) and the gap (8), split between the
    // two panels. For example, a 230 pt plot gives two 92 pt panels.
    const double panelH = (r.bottom() - top - axisH - gap) / 2;
    const QRectF hPanel(left, top, r.right() - left, panelH);
    const QRectF vPanel(left, top + panelH + gap, r.right() - left, panelH);
    DrawPanel(p, fonts, hPanel, QStringLiteral("horizontal ° (+ right)"), result, series, true);
    DrawPanel(p, fonts, vPanel, QStringLiteral("vertical ° (+ up)"), result, series, false);

    // Time in seconds under the panels.
    const double length = result.fps > 0 ? result.frameCount / result.fps : 0;
    if (length > 0) {
        // At most 12 intervals. For example, 118 s gives a 10 s step, since 5 s would need 24.
        const double step = NiceStep(length, 12);
        p.setPen(kGreyText);
        p.setFont(fonts.small);
        for (double t = 0; t <= length + 1e-9; t += step) {
            const double tx = left + t / length * hPanel.width();
            p.setPen(QPen(kRuleColour, 0.4));
            p.drawLine(QPointF(tx, vPanel.bottom()), QPointF(tx, vPanel.bottom() + 3));
            p.setPen(kGreyText);
            // The labels at the ends stay within the panel's width.
            const double labelLeft = std::clamp(tx - 20, left - 20, hPanel.right() - 40);
            // A label clamped at the right end is right-aligned, so it ends at the panel's edge.
            p.drawText(
                QRectF(labelLeft, vPanel.bottom() + 3, 40, 10),
                (tx - 20 > hPanel.right() - 40 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop,
                QString::number(t, 'g', 4));
        }
        DrawText(p, fonts.small, QRectF(left, vPanel.bottom() + 12, hPanel.width(), 10),
                 QStringLiteral("time (s)"), Qt::AlignHCenter | Qt::AlignTop, kGreyText);
    }
}

// ---- the parts of the report

QString DateText(const QDate& date) {
    // An invalid date prints an en dash.
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("–");
}

// Places the clinic line (only when it is set), the title, and a five-row block of labels and
// values with a rule under it.
void AddHeader(Flow& flow, const Fonts& fonts, const QPaintDevice* device,
               const ReportContent& content) {
    const ReportHeader& h = content.header;
    const QString clinic = QString::fromStdString(h.clinicName);
    if (!clinic.isEmpty()) {
        const double ch = TextHeight(fonts.heading, device, flow.Width(), clinic);
        flow.Block(ch, [clinic, fonts](QPainter& p, const QRectF& r) {
            DrawText(p, fonts.heading, r, clinic);
        });
    }
    const QString title = QStringLiteral("Examination report: eye movements");
    flow.Block(
        TextHeight(fonts.title, device, flow.Width(), title) + 4,
        [title, fonts](QPainter& p, const QRectF& r) { DrawText(p, fonts.title, r, title); });
    const QStringList labels = {QStringLiteral("Patient ID"), QStringLiteral("Examination date"),
                                QStringLiteral("Workstation"), QStringLiteral("Report made"),
                                QStringLiteral("Recordings")};
    const QStringList values = {
        QString::fromStdString(h.patientId), DateText(h.examinationDate),
        QString::fromStdString(h.workstation),
        h.madeAt.isValid() ? h.madeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString(),
        QString::number(content.recordings.size())};
    // Every label row gets the height of one body line plus 2 pt.
    const double line = TextHeight(fonts.body, device, flow.Width(), QStringLiteral("X")) + 2;
    flow.Block(
        line * labels.size() + 6,
        [labels, values, fonts, line](QPainter& p, const QRectF& r) {
            for (int i = 0; i < labels.size(); ++i) {
                const double y = r.top() + i * line;
                DrawText(p, fonts.body, QRectF(r.left(), y, 110, line), labels[i] + ':',
                         Qt::AlignLeft | Qt::AlignTop, kGreyText);
                DrawText(p, fonts.bold, QRectF(r.left() + 115, y, r.width() - 115, line),
                         values[i]);
            }
            p.setPen(QPen(kRuleColour, 0.8));
            p.drawLine(QPointF(r.left(), r.bottom() - 1), QPointF(r.right(), r.bottom() - 1));
        },
        10);
}

QString FileNameOf(const ReportRecording& rec) {
    return QString::fromStdString(rec.file.filename().string());
}

// One row per recording, numbered from 1. A recording without an analysis shows "not measured" and
// dashes.
void AddSummary(Flow& flow, const Fonts& fonts, const QPaintDevice* device,
                const ReportContent& content) {
    std::vector<QStringList> rows;
    for (std::size_t i = 0; i < content.recordings.size(); ++i) {
        const ReportRecording& rec = content.recordings[i];
        QStringList row{QString::number(i + 1), FileNameOf(rec), QString::fromStdString(rec.memo)};
        if (rec.analysis) {
            const RecordingFigures f = FiguresOf(*rec.analysis);
            const bool beats = f.HasNystagmus();
            // The direction and SPV are shown only when HasNystagmus; beats per minute is always
            // shown.
            row << ClinicalDirectionText(beats ? f.direction : BeatDirection::None, f.mirrored)
                << (beats ? SpvText(f.medianSpvDegS) : QStringLiteral("–"))
                << QString::number(f.beatsPerMinute, 'f', 1);
        } else {
            row << QStringLiteral("not measured") << QStringLiteral("–") << QStringLiteral("–");
        }
        rows.push_back(row);
    }
    AddTable(flow, fonts, device, QStringLiteral("Summary"),
             {{QStringLiteral("#"), 4, Qt::AlignRight},
              {QStringLiteral("File"), 30},
              {QStringLiteral("Memo"), 30},
              {QStringLiteral("Direction"), 17},
              {QStringLiteral("Median SPV"), 11, Qt::AlignRight},
              {QStringLiteral("Beats/min"), 10, Qt::AlignRight}},
             rows);
    // 14 pt before the first recording's section.
    flow.Gap(14);
}

QImage StillFor(const QImage& still) {
    if (still.isNull())
        return {};
    // Enough pixels for print (about 200 dpi), not the camera's whole frame.
    const QSize size(int(kStillWidth / 72.0 * 200), int(kStillMaxHeight / 72.0 * 200));
    // Fitted within 416 × 319 pixels, keeping its shape.
    return still.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Places one recording's section: a block with the title, still and text lines, then, when there
// is an analysis, the trace plot and the SPV table.
void AddSection(Flow& flow, const Fonts& fonts, const QPaintDevice* device,
                const ReportRecording& rec, int number, int count) {
    // Invalid for names outside the recording pattern. The title then has no time, and the start
    // line prints a dash.
    const QDateTime start = RecordingStart(rec.file);
    const QString title =
        QStringLiteral("Recording %1 of %2").arg(number).arg(count) +
        (start.isValid() ? QStringLiteral(": %1").arg(start.toString(QStringLiteral("HH:mm:ss")))
                         : QString());
    QStringList lines;
    lines << QStringLiteral("File: ") + FileNameOf(rec);
    lines << QStringLiteral("Start: ") +
                 (start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  : QStringLiteral("–")) +
                 (rec.analysis ? QStringLiteral("    Length: ") +
                                     LengthText(FiguresOf(*rec.analysis).lengthS)
                               : QString());
    lines << QStringLiteral("Memo: ") +
                 (rec.memo.empty() ? QStringLiteral("–") : QString::fromStdString(rec.memo));
    if (rec.analysis) {
        const AnalysisResult& a = *rec.analysis;
        for (std::size_t e = 0; e < a.eyes.size(); ++e) {
            const SpvFigure& o = a.eyes[e].nystagmus.overall;
            // The same test as HasNystagmus, applied to each eye.
            const bool beats = o.beats > 0 && o.direction != BeatDirection::None;
            lines << EyeName(a, e) + QStringLiteral(": ") +
                         ClinicalDirectionText(beats ? o.direction : BeatDirection::None,
                                               a.mirrored) +
                         (beats ? QStringLiteral(", median SPV ") + SpvText(o.spvDegS)
                                : QString()) +
                         QStringLiteral(", %1 beats").arg(o.beats) +
                         QStringLiteral(", pupil found in %1 % of frames")
                             .arg(a.eyes[e].detected * 100, 0, 'f', 0);
        }
        // The recording's figure comes from the eye with the most beats, as in the summary.
        const RecordingFigures f = FiguresOf(a);
        lines << QStringLiteral("Median SPV of the recording: ") +
                     (f.HasNystagmus()
                          ? SpvText(f.medianSpvDegS) + QStringLiteral(" (") +
                                ClinicalDirectionText(f.direction, f.mirrored) + QStringLiteral(")")
                          : QStringLiteral("no nystagmus")) +
                     QStringLiteral(", %1 beats/min").arg(f.beatsPerMinute, 0, 'f', 1);
    } else {
        lines << QStringLiteral("The eyes could not be measured: ") +
                     QString::fromStdString(rec.error);
    }

    const QImage still = StillFor(rec.still);
    // The still drawn 150 pt wide, capped at 115 pt high. For example, a 640 × 480 frame is 112.5
    // pt high. A 300 × 400 frame is capped at 115 pt and drawn about 86 pt wide.
    const double stillH =
        still.isNull() ? 0
                       : std::min(kStillMaxHeight, kStillWidth * still.height() / still.width());
    // The text column starts 12 pt right of the still column, or at the left edge without a still.
    const double textLeft = still.isNull() ? 0 : kStillWidth + 12;
    const double titleH = TextHeight(fonts.heading, device, flow.Width(), title) + 4;
    const double textW = flow.Width() - textLeft;
    double textH = 0;
    std::vector<double> lineHeights;
    for (const QString& line : lines) {
        lineHeights.push_back(TextHeight(fonts.body, device, textW, line) + 2);
        textH += lineHeights.back();
    }
    // The title, then the taller of the still and the text, then 8 pt.
    const double infoH = titleH + std::max(stillH, textH) + 8;
    const double plotH = rec.analysis ? kPlotHeight : 0;

    // The heading, the still and the plot stay on one page.
    flow.EnsureRoom(infoH + plotH);
    // Captures by value: the still, the lines and their heights are kept for painting after this
    // function returns.
    flow.Block(infoH, [=](QPainter& p, const QRectF& r) {
        p.setPen(QPen(kRuleColour, 0.8));
        p.drawLine(r.topLeft(), r.topRight());
        DrawText(p, fonts.heading, QRectF(r.left(), r.top() + 3, r.width(), titleH), title);
        const double top = r.top() + titleH + 3;
        if (!still.isNull()) {
            const double w = stillH * still.width() / still.height();
            p.drawImage(QRectF(r.left(), top, w, stillH), still);
        }
        double y = top;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const double h = lineHeights[std::size_t(i)];
            DrawText(p, fonts.body, QRectF(r.left() + textLeft, y, textW, h), lines[i]);
            y += h;
        }
    });
    // Without an analysis there is no plot or table, only a 16 pt gap.
    if (!rec.analysis) {
        flow.Gap(16);
        return;
    }
    // A copy that the plot closure owns.
    const AnalysisResult a = *rec.analysis;
    flow.Block(
        plotH, [a, fonts](QPainter& p, const QRectF& r) { DrawTracePlot(p, fonts, r, a); }, 8);

    // SPV per window, each eye in its columns.
    std::vector<Column> columns{{QStringLiteral("Time"), 14}};
    for (std::size_t e = 0; e < a.eyes.size(); ++e) {
        const QString eye = EyeName(a, e);
        columns.push_back({eye + QStringLiteral(": direction"), 18});
        columns.push_back({QStringLiteral("SPV"), 10, Qt::AlignRight});
        columns.push_back({QStringLiteral("Beats"), 8, Qt::AlignRight});
    }
    std::vector<QStringList> rows;
    // The rows follow the first eye's windows. Another eye with fewer windows gets empty cells in
    // the rows it lacks.
    const std::size_t windows = a.eyes.empty() ? 0 : a.eyes.front().nystagmus.windows.size();
    for (std::size_t w = 0; w < windows; ++w) {
        const SpvWindow& first = a.eyes.front().nystagmus.windows[w];
        QStringList row{QStringLiteral("%1–%2 s")
                            .arg(first.startS, 0, 'f', 0)
                            .arg(std::min(first.endS, FiguresOf(a).lengthS), 0, 'f', 0)};
        for (const EyeAnalysis& eye : a.eyes) {
            if (w >= eye.nystagmus.windows.size()) {
                row << QString() << QString() << QString();
                continue;
            }
            const SpvFigure& spv = eye.nystagmus.windows[w].spv;
            const bool beats = spv.beats > 0 && spv.direction != BeatDirection::None;
            row << ClinicalDirectionText(beats ? spv.direction : BeatDirection::None, a.mirrored)
                << (beats ? SpvText(spv.spvDegS) : QStringLiteral("–"))
                << QString::number(spv.beats);
        }
        rows.push_back(row);
    }
    // The windows' length is the first one's; a recording shorter than one has one, cut short.
    const QString caption = windows > 1 ? QStringLiteral("SPV per %1 s window")
                                              .arg(a.eyes.front().nystagmus.windows[0].endS -
                                                       a.eyes.front().nystagmus.windows[0].startS,
                                                   0, 'f', 0)
                                        : QStringLiteral("SPV per window");
    // Shares: 14 for time, and 18 + 10 + 8 per eye.
    AddTable(flow, fonts, device, caption, columns, rows);
    flow.Gap(18);
}

// Pages after the first get the running line (clinic, patient, date) with a rule under it. Every
// page gets "Page n of m" at the area's bottom.
void DrawPageFrame(QPainter& p, const Fonts& fonts, const QRectF& area, const ReportHeader& h,
                   int page, int pages) {
    if (page > 0) {
        QString running =
            QStringLiteral("Patient %1 · examination %2")
                .arg(QString::fromStdString(h.patientId), DateText(h.examinationDate));
        if (!h.clinicName.empty())
            running = QString::fromStdString(h.clinicName) + QStringLiteral(" · ") + running;
        DrawText(p, fonts.small, QRectF(area.left(), area.top(), area.width(), 12), running,
                 Qt::AlignLeft | Qt::AlignTop, kGreyText);
        p.setPen(QPen(kRuleColour, 0.5));
        p.drawLine(QPointF(area.left(), area.top() + 13), QPointF(area.right(), area.top() + 13));
    }
    DrawText(p, fonts.small, QRectF(area.left(), area.bottom() - 10, area.width(), 10),
             QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages),
             Qt::AlignHCenter | Qt::AlignBottom, kGreyText);
}

}  // namespace

// Lays out the whole report into a Flow first, measuring text against the device, so the page
// count is known before painting. It then paints the items page by page. Returns false when the
// painter cannot start or a new page fails.
bool PaintReport(QPagedPaintDevice& device, const ReportContent& content, int* pages) {
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    const QPageLayout layout = device.pageLayout();
    const QRectF full = layout.fullRect(QPageLayout::Point);
    const QRectF paintable = layout.paintRect(QPageLayout::Point);
    // Device units per point. Fonts and the painter's scale both use it.
    const double scale = device.logicalDpiX() / 72.0;
    // A 40 pt margin on every side of the full A4 page, in points.
    const QRectF area = full.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const Fonts fonts = MakeFonts(scale);

    Flow flow(area);
    AddHeader(flow, fonts, &device, content);
    AddSummary(flow, fonts, &device, content);
    for (std::size_t i = 0; i < content.recordings.size(); ++i)
        AddSection(flow, fonts, &device, content.recordings[i], int(i) + 1,
                   int(content.recordings.size()));

    QPainter painter;
    if (!painter.begin(&device))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    // After this, all drawing is in points.
    painter.scale(scale, scale);
    // The painter's origin is the printable area's corner; the layout is in page points.
    painter.translate(-paintable.topLeft());
    const int count = flow.Pages();
    std::size_t next = 0;
    const std::vector<Item>& items = flow.Items();
    for (int page = 0; page < count; ++page) {
        // A failed new page ends the painter and returns false without setting pages.
        if (page > 0 && !device.newPage()) {
            painter.end();
            return false;
        }
        DrawPageFrame(painter, fonts, area, content.header, page, count);
        // One pass is enough because Flow only ever moves to later pages, so the items are in page
        // order.
        for (; next < items.size() && items[next].page == page; ++next) {
            // save/restore keeps one item's pen, font, brush or clip from reaching the next.
            painter.save();
            items[next].draw(painter, items[next].rect);
            painter.restore();
        }
    }
    // Set before end(), so it holds the count even if end() then fails.
    if (pages)
        *pages = count;
    return painter.end();
}

// Draws the report into a memory buffer. The writer lives in its own block and is gone before the
// buffer's bytes are taken. Returns an empty array when PaintReport fails.
QByteArray ReportPdfBytes(const ReportContent& content, int* pages) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        // With zero margins, paintRect and fullRect coincide. The translate in PaintReport keeps
        // the layout in page points either way.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QStringLiteral("Kiravo"));
        writer.setTitle(QStringLiteral("Examination report %1 %2")
                            .arg(QString::fromStdString(content.header.patientId),
                                 DateText(content.header.examinationDate)));
        // An empty array tells WriteReportPdf that drawing failed.
        if (!PaintReport(writer, content, pages))
            return {};
    }
    return buffer.data();
}

// Returns "" on success, the drawing failure, or whatever WriteFileAtomically reports.
std::string WriteReportPdf(const fs::path& target, const ReportContent& content, int* pages) {
    const QByteArray bytes = ReportPdfBytes(content, pages);
    if (bytes.isEmpty())
        return "the report could not be drawn";
    std::error_code ec;
    // ec keeps create_directories from throwing. Its outcome is not checked here.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    // The owner may read and write, and group and others may read.
    return WriteFileAtomically(target,
                               std::string_view(bytes.constData(), std::size_t(bytes.size())),
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
}
