// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/keypaddigits.h"

#include <QImage>
#include <QPushButton>
#include <QRect>

#include <cstdio>

#include "mainwindow/glyphs.h"
#include "mainwindow/panelwidget.h"

void DrawDigits(QImage& image, int value, int x0, int step, int y, bool large, bool blankZero) {
    char text[16];
    // Zero-padded to eight characters: 305 becomes "00000305".
    std::snprintf(text, sizeof text, "%08d", value);
    bool leading = true;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        // Stays true only across leading zeros, and the last cell is exempt unless blankZero: 305
        // shows five blanks then 3, 0, 5, and 0 without blankZero shows seven blanks and "0".
        leading = leading && (!digit || c == '0') && (blankZero || i < 7);
        QRect cell;
        if (leading || !digit)
            cell = large ? glyph::LargeBlank() : glyph::SmallBlank();
        else
            cell = large ? glyph::LargeDigit(c - '0') : glyph::SmallDigit(c - '0');
        DrawGlyphAnd(image, x0 + step * i, y, cell);
    }
}

int KeypadDigit(int key) {
    // Qt's key codes for 0 to 9 are consecutive.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return key - Qt::Key_0;
    switch (key) {
        case Qt::Key_J:
            return 1;
        case Qt::Key_K:
            return 2;
        case Qt::Key_L:
            return 3;
        case Qt::Key_U:
            return 4;
        case Qt::Key_I:
            return 5;
        case Qt::Key_O:
            return 6;
        default:
            return -1;
    }
}

QImage& PanelImage(PanelWidget* panel) {
    QImage& image = panel->Image();
    // A size change discards the old content and starts white; a zero-sized panel still gets a 1 x
    // 1 image.
    if (image.size() != panel->size()) {
        image = QImage(panel->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        image.fill(Qt::white);
    }
    return image;
}

void AddKeypadButtons(QWidget* dialog, std::span<const ButtonSpec> buttons,
                      const std::function<void(int id)>& onCommand, Qt::FocusPolicy focus) {
    for (const ButtonSpec& item : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(item.text), dialog);
        button->setObjectName(QString::number(item.id));
        button->setGeometry(item.x, item.y, item.w, item.h);
        // Without auto-default, Enter is left to the keypad's key handling instead of clicking the
        // focused button.
        button->setAutoDefault(false);
        button->setFocusPolicy(focus);
        // onCommand is copied into each connection, so the caller's function object need not
        // outlive the buttons.
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [onCommand, id = item.id] { onCommand(id); });
    }
}
