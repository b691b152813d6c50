// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <string>

// The painters of the small status panels, as functions of an image so tests can read pixels.

// An eight-digit number without leading zeros (0 shows "0"), or a blank panel for a negative
// value, in a black frame.
void DrawNumberPanel(QImage& panel, int value);
// The label of sensor mode 0 to 3, or of the simulated head (5), in a black frame.
void DrawSensorPanel(QImage& panel, int mode);
// "%08d %04d-%02d-%02d %02d:%02d" of a recording name ending at the strip's right edge; an empty
// text draws nothing.
void DrawDateCaption(QImage& strip, int videoWidth, const std::string& text);

// The time display's text: in recording mode (0) "%02d:%02d" of the elapsed seconds; in review
// mode (2) "%02d:%02d/%02d:%02d" of the position and the length at fps frames a second (the
// length's minutes modulo 100); empty in the other modes.
std::string TimeDisplayText(int mode, int elapsedMs, int framePos, int frameCount, double fps);
// The text from the strip's left edge, in caption cells of 11 x 22.
void DrawTimeText(QImage& strip, const std::string& text);
// The blinking dot of a recording, centred at (x, y): red when on, light grey when off.
void DrawRecordingDot(QImage& strip, int x, int y, bool on);
