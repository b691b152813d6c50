// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>

#include "mainwindow/layoutcalc.h"

class PanelWidget;

// What the seek bar shows: its length L in pixels, the trim marks (pixels), the position and the
// frame count of the file.
struct SeekBarState {
    int length = 0;
    int markStart = 0;
    int markEnd = 0;
    int framePos = 0;
    int frameCount = 0;
};
// The seek bar into an image of at least (L + 20) x 29: kind 0 the empty bar, kind 1 the range
// between the marks, the two yellow marks and the position marker, kind 2 the whole bar reset.
void DrawSeekBarImage(QImage& bar, int kind, const SeekBarState& state, QColor buttonFace);

// The seek bar under the picture: its place from the window's layout, its hit test, the marks as
// it shows them and its painting into the bar's panel. The marks the playback runs between stay
// with the playback (its thread reads them); the bar is handed them to draw. UI thread only.
class SeekBar {
public:
    explicit SeekBar(PanelWidget* panel) : m_panel(panel) {}

    // Follows a new layout of the window.
    void Place(const SeekBarGeometry& geometry) { m_geometry = geometry; }
    const SeekBarGeometry& Geometry() const { return m_geometry; }
    int Length() const { return m_geometry.length; }

    // The bar position (0 to Length()) under a point of the client area, -2 inside the picture,
    // -1 elsewhere.
    int Position(int x, int y) const { return m_geometry.PositionAt(x, y); }

    // Paints the bar of kind 0, 1 or 2 (DrawSeekBarImage) for the marks and the position in
    // state, on the window's button face. The end mark is kept on the bar: state.markEnd comes
    // back within Length(). Kind 1 paints nothing for marks or a position that do not make
    // sense yet (false).
    bool Draw(int kind, SeekBarState& state, QColor buttonFace) const;

private:
    PanelWidget* m_panel;  // the bar's painted control, one of the window's
    SeekBarGeometry m_geometry;
};
