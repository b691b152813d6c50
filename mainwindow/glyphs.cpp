// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/glyphs.h"

#include <QPainter>

// Caption cells sit in one row at y 46, 11 pixels apart. For example, '7' gives x 77. The four
// punctuation cells follow the digits at 110 to 143, and any other character gets the blank cell
// at 154.
QRect glyph::CaptionChar(char c) {
    if (c >= '0' && c <= '9')
        return {11 * (c - '0'), 46, 11, 22};
    switch (c) {
        case '.':
            return {110, 46, 11, 22};
        case ':':
            return {121, 46, 11, 22};
        case '-':
            return {132, 46, 11, 22};
        case '/':
            return {143, 46, 11, 22};
        default:
            return {154, 46, 11, 22};
    }
}

const QImage& GlyphSheet() {
    // The function-local static loads the sheet once, on the first call. It is converted to RGB32
    // so the raster operation below combines plain pixel bits.
    static const QImage sheet =
        QImage(QStringLiteral(":/bitmaps/146.png")).convertToFormat(QImage::Format_RGB32);
    return sheet;
}

void DrawGlyphAnd(QImage& target, int x, int y, const QRect& cell) {
    QPainter p(&target);
    // With AND, white source pixels leave the target unchanged and dark ones darken it.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.drawImage(QPoint(x, y), GlyphSheet(), cell);
}

void DrawGlyphCopy(QImage& target, int x, int y, const QRect& cell) {
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(x, y), GlyphSheet(), cell);
}
