#pragma once

class QImage;
class PanelWidget;

// The largest ID to which one more digit can still be typed (eight digits at most).
inline constexpr int kMaxTypedId = 9'999'999;

// A keypad button with its place (client pixels).
struct ButtonSpec {
    int id;
    const char* text;
    int x, y, w, h;
};

// Draws eight digits from the glyph sheet; leading zeros are blank, and the last digit too when
// blankZero is set (an empty ID shows nothing, an entry of 0 shows "0").
void DrawDigits(QImage& image, int value, int x0, int step, int y, bool large, bool blankZero);

// The backing image of a display, following the control's size even before it was first shown.
QImage& PanelImage(PanelWidget* panel);
