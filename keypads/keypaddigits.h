// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Qt>

#include <functional>
#include <span>

class QImage;
class QWidget;
class PanelWidget;

// The largest ID to which one more digit can still be typed (eight digits at most).
inline constexpr int kMaxTypedId = 9'999'999;

// The digit a key types on the keypads: "0" to "9" of either row, and J K L / U I O as 1 2 3 /
// 4 5 6 (the block under 7 8 9 acting as a numeric pad). -1 for any other key.
int KeypadDigit(int key);

// A keypad button with its place (client pixels).
struct ButtonSpec {
    int id;
    const char* text;
    int x, y, w, h;
};

// Draws eight digits from the glyph sheet; leading zeros are blank, and the last digit too when
// blankZero is set (an empty ID shows nothing, an entry of 0 shows "0").
void DrawDigits(QImage& image, int value, int x0, int step, int y, bool large, bool blankZero);

// Makes the buttons of a keypad in dialog, each named by its number and placed, a click
// reaching onCommand with the number. None is a default button that Enter would press.
void AddKeypadButtons(QWidget* dialog, std::span<const ButtonSpec> buttons,
                      const std::function<void(int id)>& onCommand,
                      Qt::FocusPolicy focus = Qt::StrongFocus);

// The backing image of a display, following the control's size even before it was first shown.
QImage& PanelImage(PanelWidget* panel);
