// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's pictures (button pictures, the start button, the glyph sheet and the
// application icon) into resources/bitmaps. The PNGs are committed; run this again only to
// change the art:  build/tools/kiravo_artgen resources/bitmaps
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {
QString g_outDir;  // set by main before anything is drawn; the tool has one thread

const QColor kInk(0x22, 0x2a, 0x33);
const QColor kRed(0xd0, 0x21, 0x2b);
const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kGreen(0x1d, 0x8a, 0x4a);
const QColor kTile(0xf7, 0xf9, 0xfb);
const QColor kEdge(0xb8, 0xc2, 0xcc);

// Returns a bold font sized in pixels rather than points, so each glyph is the same size in the
// image's pixels whatever the screen; every caption and label in the tool goes through it.
QFont Bold(int pixelSize, const char* family = "DejaVu Sans") {
    QFont f(QString::fromUtf8(family));
    f.setPixelSize(pixelSize);
    f.setBold(true);
    return f;
}

// The file is named after the number alone, e.g. 150 becomes "<dir>/150.png". A failed save is
// only reported on stderr: drawing carries on and main still returns 0.
void Save(const QImage& image, int number) {
    const QString path = g_outDir + QStringLiteral("/%1.png").arg(number);
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A button picture: a light tile, a pictogram in the upper part and its word underneath, so a
// clinician reads it at a glance on a touch screen.
void Button(int number, int w, int h, const QString& word,
            const std::function<void(QPainter&, QRectF)>& draw) {
    // The image starts transparent, so the corners outside the rounded tile stay see-through.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 1.5));
    p.setBrush(kTile);
    // The 1.5 inset keeps the whole 1.5-wide stroke, which is centred on the outline, inside the
    // image.
    p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 9, 9);
    // The caption band is a fifth of the height but never under 14 px, and 0 when there is no word
    // so the art takes the full height. For example, h 85 gives 17 and h 65 gives 14.
    const qreal captionH = word.isEmpty() ? 0 : std::max(14.0, h * 0.2);
    // The art area sits 8 px in from the sides and 6 from the top, and ends 6 px above the
    // caption. For an 85 x 85 button with a 17 px caption this is (8, 6, 69, 56).
    const QRectF art(8, 6, w - 16, h - 12 - captionH);
    // Saving and restoring the painter stops the pen, brush and font set by draw from leaking into
    // the caption below.
    p.save();
    draw(p, art);
    p.restore();
    if (!word.isEmpty()) {
        p.setPen(kInk);
        // The font starts at 78% of the band, so 17 gives 13 px.
        QFont f = Bold(int(captionH * 0.78));
        QFontMetricsF fm(f);
        // The font shrinks one pixel at a time until the word fits w - 8. It stops at 8 px even if
        // the word is still too wide.
        while (fm.horizontalAdvance(word) > w - 8 && f.pixelSize() > 8) {
            f.setPixelSize(f.pixelSize() - 1);
            fm = QFontMetricsF(f);
        }
        p.setFont(f);
        // The caption box ends 6 px above the bottom, the same margin the art keeps at the top.
        p.drawText(QRectF(2, h - captionH - 6, w - 4, captionH), Qt::AlignCenter, word);
    }
    p.end();
    Save(image, number);
}

QPointF C(const QRectF& r) {
    return r.center();
}
// The shorter side, so round shapes scaled by it fit inside the rectangle.
qreal S(const QRectF& r) {
    return std::min(r.width(), r.height());
}

// The rectangle is split into n equal bands, each with a dot and a rule through its middle. For
// example, height 81 with n 4 gives a step of 20.25 and a first row at top + 10.125.
void Lines(QPainter& p, QRectF r, int n, QColor bullet) {
    const qreal step = r.height() / n;
    for (int i = 0; i < n; ++i) {
        const qreal y = r.top() + step * (i + 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(bullet);
        p.drawEllipse(QPointF(r.left() + 4, y), 3.2, 3.2);
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + 11, y), QPointF(r.right(), y));
    }
}

// The face is an ellipse 0.8 r wide and r tall. Two dots sit above the centre for eyes.
void Head(QPainter& p, QPointF c, qreal r, QColor color) {
    p.setPen(QPen(color, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.8, r);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(c.x() - r * 0.3, c.y() - r * 0.2), r * 0.1, r * 0.1);
    p.drawEllipse(QPointF(c.x() + r * 0.3, c.y() - r * 0.2), r * 0.1, r * 0.1);
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc runs
    // from 200° through 270° to 340°, along the bottom, which makes a smile.
    p.drawArc(QRectF(c.x() - r * 0.3, c.y() + r * 0.05, r * 0.6, r * 0.45), 200 * 16, 140 * 16);
}

// The ring starts at 100°, just left of the top, and sweeps 290° counter-clockwise to 30°, leaving
// a gap between 30° and 100°.
void CircleArrow(QPainter& p, QPointF c, qreal r, QColor color, qreal width = 4) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 100 * 16, 290 * 16);
    // Arrow head at the arc's start (top).
    const QPointF tip(c.x() + r * std::cos(100 * M_PI / 180),
                      c.y() - r * std::sin(100 * M_PI / 180));
    // The triangle is sized by the pen width and points toward +x from the arc's start. Its front
    // point is 1.4 widths ahead and its back corners are 2.2 widths behind and 1.6 to either side.
    QPainterPath head;
    head.moveTo(tip + QPointF(-width * 2.2, -width * 1.6));
    head.lineTo(tip + QPointF(width * 1.4, 0));
    head.lineTo(tip + QPointF(-width * 2.2, width * 1.6));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

void Disk(QPainter& p, QRectF r, QColor color) {
    // The square is 90% of the shorter side and centred. The two white areas and the coloured slot
    // are all placed as fractions of its side, so the picture scales with the rectangle.
    const qreal s = S(r) * 0.9;
    QRectF d(C(r).x() - s / 2, C(r).y() - s / 2, s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(d, 4, 4);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(d.left() + s * 0.22, d.top() + s * 0.08, s * 0.52, s * 0.3));
    p.drawRoundedRect(QRectF(d.left() + s * 0.15, d.top() + s * 0.55, s * 0.7, s * 0.36), 2, 2);
    p.setBrush(color);
    p.drawRect(QRectF(d.left() + s * 0.55, d.top() + s * 0.12, s * 0.12, s * 0.22));
}

void Folder(QPainter& p, QRectF r, QColor color) {
    const qreal w = r.width() * 0.9, h = r.height() * 0.75;
    // The body is 90% by 75% of the rectangle, centred and moved down 3 px to leave room for the
    // tab.
    QRectF f(C(r).x() - w / 2, C(r).y() - h / 2 + 3, w, h);
    QPainterPath path;
    path.moveTo(f.left(), f.top());
    // The tab runs along the top to 38% of the width, then slopes to 46% at 15% down, where the
    // back's top edge begins.
    path.lineTo(f.left() + w * 0.38, f.top());
    path.lineTo(f.left() + w * 0.46, f.top() + h * 0.15);
    path.lineTo(f.right(), f.top() + h * 0.15);
    path.lineTo(f.right(), f.bottom());
    path.lineTo(f.left(), f.bottom());
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    // The front panel is lighter and covers the lower 70%, so the back and tab show above it.
    p.setBrush(color.lighter(135));
    p.drawRect(QRectF(f.left(), f.top() + h * 0.3, w, h * 0.7));
}

void Arrow(QPainter& p, QPointF from, QPointF to, QColor color, qreal width) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    const QPointF u = d / len, n(-u.y(), u.x());
    // The shaft stops 1.5 widths short of the tip, so its round cap stays hidden under the head
    // instead of poking past the point.
    p.drawLine(from, to - u * width * 1.5);
    QPainterPath head;
    head.moveTo(to);
    // The head is 3 widths long and 4 widths across. The vector n is perpendicular to the
    // direction of the arrow.
    head.lineTo(to - u * width * 3 + n * width * 2);
    head.lineTo(to - u * width * 3 - n * width * 2);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

// The first argument of each Button is the file number it is saved under. Each button has its own
// size.
void Buttons() {
    Button(150, 86, 85, "record", [](QPainter& p, QRectF r) {
        p.setPen(QPen(kRed.darker(130), 2));
        p.setBrush(kRed);
        p.drawEllipse(C(r), S(r) * 0.42, S(r) * 0.42);
        p.setPen(Qt::white);
        p.setFont(Bold(int(S(r) * 0.28)));
        p.drawText(r, Qt::AlignCenter, "REC");
    });
    Button(140, 90, 90, "stop", [](QPainter& p, QRectF r) {
        const qreal s = S(r) * 0.78;
        p.setPen(Qt::NoPen);
        p.setBrush(kRed.darker(115));
        p.drawRoundedRect(QRectF(C(r).x() - s / 2, C(r).y() - s / 2, s, s), 6, 6);
    });
    Button(137, 85, 65, "set ID", [](QPainter& p, QRectF r) {
        const QRectF box(C(r).x() - 24, r.top() + 1, 48, r.height() - 2);
        p.setPen(QPen(kBlue, 2.5));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 5, 5);
        p.setPen(kBlue);
        p.setFont(Bold(int(box.height() * 0.7)));
        p.drawText(box, Qt::AlignCenter, "ID");
    });
    Button(131, 85, 85, "ALL list",
           [](QPainter& p, QRectF r) { Lines(p, r.adjusted(8, 2, -8, -2), 4, kBlue); });
    Button(133, 85, 85, "ID list", [](QPainter& p, QRectF r) {
        const QPointF head(r.left() + 14, r.top() + 12);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(head, 8, 8);
        // The upper half of a 26 px circle, starting under the head, draws the shoulders.
        p.drawChord(QRectF(head.x() - 13, head.y() + 10, 26, 26), 0, 180 * 16);
        // The list starts 32 px from the left, clear of the figure, which spans 1 to 27 px from
        // it.
        Lines(p, QRectF(r.left() + 32, r.top() + 2, r.width() - 34, r.height() - 4), 3, kInk);
    });
    Button(138, 90, 90, "restart", [](QPainter& p, QRectF r) {
        CircleArrow(p, C(r), S(r) * 0.38, kInk, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(C(r), S(r) * 0.17, S(r) * 0.17);
    });
    Button(130, 85, 85, "erase", [](QPainter& p, QRectF r) {
        const qreal w = S(r) * 0.62, h = S(r) * 0.72;
        const QRectF can(C(r).x() - w / 2, C(r).y() - h / 2 + 5, w, h);
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath body;
        body.moveTo(can.topLeft());
        body.lineTo(can.left() + 4, can.bottom());
        body.lineTo(can.right() - 4, can.bottom());
        body.lineTo(can.topRight());
        p.drawPath(body);
        p.drawLine(QPointF(can.left() - 5, can.top()), QPointF(can.right() + 5, can.top()));
        p.drawLine(QPointF(C(can).x() - 6, can.top() - 5), QPointF(C(can).x() + 6, can.top() - 5));
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(C(can).x() + i * w * 0.25, can.top() + 7),
                       QPointF(C(can).x() + i * w * 0.22, can.bottom() - 6));
    });
    Button(136, 85, 85, "memo", [](QPainter& p, QRectF r) {
        const QRectF page(C(r).x() - 20, r.top() + 2, 36, r.height() - 4);
        p.setPen(QPen(kInk, 2));
        p.setBrush(Qt::white);
        p.drawRect(page);
        p.setPen(QPen(kEdge.darker(130), 2));
        for (int i = 1; i <= 4; ++i)
            p.drawLine(QPointF(page.left() + 5, page.top() + i * page.height() / 5.5),
                       QPointF(page.right() - 5, page.top() + i * page.height() / 5.5));
        p.setPen(QPen(QColor(0xe0, 0x9b, 0x1a), 6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(page.right() + 6, page.top() + 6),
                   QPointF(page.left() + 14, page.bottom() - 6));
    });
    Button(163, 85, 85, "Menu", [](QPainter& p, QRectF r) {
        p.setPen(QPen(kInk, 6, Qt::SolidLine, Qt::RoundCap));
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(r.left() + 12, C(r).y() + i * 14),
                       QPointF(r.right() - 12, C(r).y() + i * 14));
    });
    Button(132, 85, 85, "change ID", [](QPainter& p, QRectF r) {
        p.setPen(kBlue);
        p.setFont(Bold(22));
        p.drawText(QRectF(r.left(), r.top(), r.width(), r.height() * 0.55), Qt::AlignCenter, "ID");
        Arrow(p, QPointF(r.left() + 8, r.bottom() - 8), QPointF(r.right() - 6, r.bottom() - 8),
              kGreen, 4);
    });
    // The ring's radius of 0.46 of the side leaves room for the face inside it at 0.3.
    Button(135, 100, 100, "reset head", [](QPainter& p, QRectF r) {
        CircleArrow(p, C(r), S(r) * 0.46, kGreen, 4);
        Head(p, C(r), S(r) * 0.3, kInk);
    });
    Button(173, 100, 100, "posture", [](QPainter& p, QRectF r) {
        // A lying and a sitting figure with a swap arrow between them.
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(r.left() + 10, r.top() + 14), 6, 6);
        p.drawRoundedRect(QRectF(r.left() + 18, r.top() + 9, 30, 10), 4, 4);
        p.drawEllipse(QPointF(r.right() - 20, r.bottom() - 34), 6, 6);
        p.drawRoundedRect(QRectF(r.right() - 25, r.bottom() - 26, 10, 18), 4, 4);
        p.drawRoundedRect(QRectF(r.right() - 25, r.bottom() - 12, 20, 8), 3, 3);
        Arrow(p, QPointF(r.left() + 22, r.bottom() - 14), QPointF(r.left() + 48, r.bottom() - 14),
              kGreen, 3.5);
        Arrow(p, QPointF(r.right() - 10, r.top() + 14), QPointF(r.right() - 36, r.top() + 14),
              kGreen, 3.5);
    });
    Button(134, 94, 71, "Quit", [](QPainter& p, QRectF r) {
        const QRectF door(C(r).x() - 24, r.top() + 1, 26, r.height() - 2);
        p.setPen(QPen(kInk, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(door);
        Arrow(p, QPointF(C(r).x() - 8, C(r).y()), QPointF(C(r).x() + 26, C(r).y()), kRed, 4);
    });
    Button(141, 85, 85, "trim", [](QPainter& p, QRectF r) {
        p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const qreal y = C(r).y();
        p.drawLine(QPointF(r.left() + 4, y), QPointF(r.right() - 4, y));
        p.setPen(QPen(kRed, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF left, right;
        left << QPointF(r.left() + 14, y - 16) << QPointF(r.left() + 24, y)
             << QPointF(r.left() + 14, y + 16);
        right << QPointF(r.right() - 14, y - 16) << QPointF(r.right() - 24, y)
              << QPointF(r.right() - 14, y + 16);
        p.drawPolyline(left);
        p.drawPolyline(right);
    });
    Button(161, 85, 85, "save", [](QPainter& p, QRectF r) { Disk(p, r, kBlue); });
    Button(159, 85, 85, "backup", [](QPainter& p, QRectF r) {
        Disk(p, QRectF(r.left(), r.top(), r.width() * 0.6, r.height() * 0.75), kBlue);
        Arrow(p, QPointF(C(r).x() - 4, r.bottom() - 10), QPointF(r.right() - 2, r.bottom() - 10),
              kGreen, 4);
    });
    Button(162, 85, 85, "bkup folder",
           [](QPainter& p, QRectF r) { Folder(p, r, QColor(0xd9, 0x9a, 0x1e)); });

    // The start button of the ID keypad: a red round button with the word start.
    {
        // This picture has no tile or caption. The ring of radius 33 centred at (53, 35.5) fills
        // the 106 x 71 image's height.
        QImage image(106, 71, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient's centre is up and left of the button's centre, so it lightens toward the
        // upper left.
        QRadialGradient g(QPointF(46, 28), 40);
        g.setColorAt(0, kRed.lighter(140));
        g.setColorAt(1, kRed.darker(110));
        p.setPen(QPen(kRed.darker(160), 2));
        p.setBrush(g);
        p.drawEllipse(QPointF(53, 35.5), 33, 33);
        p.setPen(Qt::white);
        p.setFont(Bold(17));
        p.drawText(QRectF(0, 0, 106, 71), Qt::AlignCenter, "start");
        p.end();
        Save(image, 139);
    }
}

void GlyphSheet() {
    // The sheet is opaque and white, since the thresholding below expects white paper.
    QImage sheet(828, 71, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    // Large digits 33 x 45 at y 0; the blank at 330 stays white.
    p.setFont(Bold(44, "DejaVu Sans"));
    // Digit d takes the 33 px cell at x 33 d, so 0 to 9 span x 0 to 329. The question mark goes in
    // its own cell at 790.
    for (int d = 0; d < 10; ++d)
        p.drawText(QRect(33 * d, 0, 33, 45), Qt::AlignCenter, QString::number(d));
    p.drawText(QRect(790, 0, 33, 45), Qt::AlignCenter, "?");
    // One row of small characters serves three cell sets: small digits (y 46, 20 high), panel
    // digits (y 47, 20 high) and caption characters (y 46, 22 high). The figures stay within
    // rows 48 to 64 so every set shows them whole.
    QFont small = Bold(18, "DejaVu Sans Mono");
    // Stretching the monospaced face to 88% narrows its glyphs to fit the 11 px cells.
    small.setStretch(88);
    p.setFont(small);
    const char* chars = "0123456789.:-/";
    // Character i is drawn at x 11 i, so the last one, '/' at i 13, occupies x 143 to 153.
    for (int i = 0; chars[i]; ++i)
        p.drawText(QRect(11 * i, 48, 11, 17), Qt::AlignCenter, QString(QChar(chars[i])));
    // Sensor-mode labels 80 x 16 at x 620, y 16 m + 2.
    QFont label = Bold(12, "DejaVu Sans");
    p.setFont(label);
    const char* labels[] = {"Manual", "M5StickC+", "MPU6050", "Phone"};
    // The labels stack in 16 px steps: mode 0 at y 2 and mode 3 at y 50.
    for (int m = 0; m < 4; ++m)
        p.drawText(QRect(620, 16 * m + 2, 80, 16), Qt::AlignCenter, labels[m]);
    // The simulated head (mode 5) beside the column.
    p.drawText(QRect(700, 2, 80, 16), Qt::AlignCenter, "Simulated");
    p.end();
    // Pure black and white only, so the AND copies leave no tint on the panels.
    for (int y = 0; y < sheet.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x)
            line[x] = qGray(line[x]) < 150 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    Save(sheet, 146);
}

void AppIcon() {
    // The tile is 120 px square with a 24 px corner radius, inset 4 px from each edge.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x15, 0x3e, 0x6e));
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    QPainterPath eye;
    // The two quadratic curves make a lens from (16, 64) to (112, 64). A curve's midpoint is
    // (start + 2 control + end) / 4, so the lids reach y 39 at the top and y 89 at the bottom.
    eye.moveTo(16, 64);
    eye.quadTo(64, 14, 112, 64);
    eye.quadTo(64, 114, 16, 64);
    p.setBrush(Qt::white);
    p.drawPath(eye);
    p.setBrush(QColor(0x3a, 0x9a, 0xd9));
    p.drawEllipse(QPointF(64, 64), 22, 22);
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.drawEllipse(QPointF(64, 64), 10, 10);
    p.setBrush(Qt::white);
    // The small white dot up and left of centre sits over the iris and pupil, so it is drawn after
    // them.
    p.drawEllipse(QPointF(58, 58), 4, 4);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(104, 24), 10, 10);
    p.end();
    Save(image, 128);
}
}  // namespace

int main(int argc, char* argv[]) {
    // This must be set before QGuiApplication is constructed, so the tool draws without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The folder comes from the first argument; otherwise a relative default is used, taken from
    // the working directory.
    g_outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/bitmaps");
    // Missing parent folders are created too. The result is not checked, so an unusable folder
    // only shows up as Save's messages.
    QDir().mkpath(g_outDir);
    Buttons();
    GlyphSheet();
    // The pictures are independent of each other. The exit status is 0 whether or not every file
    // was written.
    AppIcon();
    return 0;
}
