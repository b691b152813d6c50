#pragma once

#include <QImage>

#include <string>

// The painters of the small status panels, as functions of an image so tests can read pixels.

// An eight-digit number without leading zeros (0 shows "0"), or a blank panel for a negative
// value, in a black frame.
void DrawNumberPanel(QImage& panel, int value);
// The label of sensor mode 0 to 3 in a black frame.
void DrawSensorPanel(QImage& panel, int mode);
// "%08d %04d-%02d-%02d %02d:%02d" of a recording name ending at the strip's right edge; an empty
// text draws nothing.
void DrawDateCaption(QImage& strip, int videoWidth, const std::string& text);
