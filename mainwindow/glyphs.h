// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRect>

// The glyph sheet, bitmap 146 (828 x 71, dark figures on white). Its cells:
namespace glyph {
// Panel digits 11 x 20 at y 47; caption characters 11 x 22 at y 46; small digits 11 x 20 at
// y 46; large digits 33 x 45 at y 0; a blank cell follows each digit row.
inline QRect PanelDigit(int d) {
    return {11 * d, 47, 11, 20};
}
inline QRect PanelBlank() {
    return {154, 47, 11, 20};
}
inline QRect SmallDigit(int d) {
    return {11 * d, 46, 11, 20};
}
inline QRect SmallBlank() {
    return {154, 46, 11, 20};
}
inline QRect LargeDigit(int d) {
    return {33 * d, 0, 33, 45};
}
inline QRect LargeBlank() {
    return {330, 0, 33, 45};
}
inline QRect LargeQuestion() {
    return {790, 0, 33, 45};
}
// Modes 0 to 3 in a column; the simulated head's label (mode 5) stands beside the first.
inline QRect SensorLabel(int mode) {
    if (mode == 5)
        return {700, 2, 80, 16};
    return {620, 16 * mode + 2, 80, 16};
}
// Caption characters: digits, "." ":" "-" "/", and a blank for anything else.
QRect CaptionChar(char c);
}  // namespace glyph

// The sheet, loaded once from the resources (UI thread).
const QImage& GlyphSheet();

// Copies a cell of the sheet to (x, y) of the target, combined by AND so the dark figure lands
// on the white ground and overlapping cells merge.
void DrawGlyphAnd(QImage& target, int x, int y, const QRect& cell);
// Copies a cell, replacing the pixels.
void DrawGlyphCopy(QImage& target, int x, int y, const QRect& cell);
