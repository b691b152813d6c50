// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/panels.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "mainwindow/glyphs.h"
#include "settings/demosources.h"

namespace {
// Paints the small status images into QImages. The number and sensor panels are filled white over
// 84 x 20, given their glyphs, and framed last so no glyph covers the border. Captions and the
// time text use cells of 11 x 22, one per character.
void DrawFrame(QImage& panel) {
    QPainter p(&panel);
    p.fillRect(0, 0, 84, 1, Qt::black);
    p.fillRect(0, 0, 1, 20, Qt::black);
    p.fillRect(84, 0, 1, 20, Qt::black);
    p.fillRect(0, 20, 85, 1, Qt::black);
}

void FillWhite(QImage& image, int w, int h) {
    QPainter p(&image);
    p.fillRect(0, 0, w, h, Qt::white);
}
}  // namespace

void DrawNumberPanel(QImage& panel, int value) {
    FillWhite(panel, 84, 20);
    if (value >= 0) {
        char text[16];
        // A value above 99999999 would need nine digits and is shown as 0; 123 becomes "00000123".
        std::snprintf(text, sizeof text, "%08d", value > 99999999 ? 0 : value);
        bool leading = true;
        for (int i = 0; i < 8; ++i) {
            const int d = text[i] - '0';
            // This stays true only through leading zeros before the eighth cell, so the last digit
            // always shows. For 123 that gives five blanks then 1, 2, 3; for 0, seven blanks then
            // "0".
            leading = leading && d == 0 && i < 7;
            DrawGlyphAnd(panel, 2 + 10 * i, 1,
                         leading ? glyph::PanelBlank() : glyph::PanelDigit(d));
        }
    }
    DrawFrame(panel);
}

void DrawSensorPanel(QImage& panel, int mode) {
    FillWhite(panel, 84, 20);
    if ((mode >= 0 && mode <= 3) || mode == kSimulatedSensorMode)
        DrawGlyphAnd(panel, 1, 2, glyph::SensorLabel(mode));
    DrawFrame(panel);
}

namespace {
// Caption cells of 11 x 22 from x on, one a character.
void DrawCaptionText(QImage& strip, int x, const std::string& text) {
    for (std::size_t j = 0; j < text.size(); ++j)
        DrawGlyphCopy(strip, x + 11 * static_cast<int>(j), 0, glyph::CaptionChar(text[j]));
}
}  // namespace

void DrawDateCaption(QImage& strip, int videoWidth, const std::string& text) {
    // 275 pixels is 25 cells of 11, the length of "%08d %04d-%02d-%02d %02d:%02d", so the text
    // ends at videoWidth.
    DrawCaptionText(strip, videoWidth - 275, text);
}

std::string TimeDisplayText(int mode, int elapsedMs, int framePos, int frameCount, double fps) {
    char text[48] = {};
    if (mode == 0) {
        const int s = elapsedMs / 1000;
        // For example, 125000 ms gives s = 125 and "02:05".
        std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    } else if (mode == 2) {
        // A rate below 1 would divide by zero: the settings' default stands in.
        const double rate = fps >= 1 ? fps : 30;
        const int pos = static_cast<int>(framePos / rate);
        const int length = static_cast<int>(frameCount / rate);
        // At 30 fps, frame 900 gives "00:30". The length's minutes are taken modulo 100 to keep
        // two digits.
        std::snprintf(text, sizeof text, "%02d:%02d/%02d:%02d", pos / 60, pos % 60,
                      (length / 60) % 100, length % 60);
    }
    // In any other mode the buffer stays zeroed, so the text is empty.
    return text;
}

void DrawTimeText(QImage& strip, const std::string& text) {
    DrawCaptionText(strip, 0, text);
}

void DrawRecordingDot(QImage& strip, int x, int y, bool on) {
    QPainter p(&strip);
    const QColor colour = on ? QColor(255, 0, 0) : QColor(240, 240, 240);
    p.setPen(colour);
    p.setBrush(colour);
    // The 14-pixel box reaches 7 pixels to each side of (x, y).
    p.drawEllipse(QRect(x - 7, y - 7, 14, 14));
}
