#include "mainwindow/panels.h"

#include <QPainter>

#include <cstdio>

#include "mainwindow/glyphs.h"

namespace {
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
        std::snprintf(text, sizeof text, "%08d", value > 99999999 ? 0 : value);
        bool leading = true;
        for (int i = 0; i < 8; ++i) {
            const int d = text[i] - '0';
            leading = leading && d == 0 && i < 7;
            DrawGlyphAnd(panel, 2 + 10 * i, 1,
                         leading ? glyph::PanelBlank() : glyph::PanelDigit(d));
        }
    }
    DrawFrame(panel);
}

void DrawSensorPanel(QImage& panel, int mode) {
    FillWhite(panel, 84, 20);
    if (mode >= 0 && mode <= 3)
        DrawGlyphAnd(panel, 1, 2, glyph::SensorLabel(mode));
    DrawFrame(panel);
}

void DrawDateCaption(QImage& strip, int videoWidth, const std::string& text) {
    for (std::size_t j = 0; j < text.size(); ++j)
        DrawGlyphCopy(strip, videoWidth - 275 + 11 * static_cast<int>(j), 0,
                      glyph::CaptionChar(text[j]));
}
