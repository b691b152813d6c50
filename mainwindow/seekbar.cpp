// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/seekbar.h"

#include <QPainter>

#include <algorithm>

#include "mainwindow/panelwidget.h"

// Everything is drawn in fixed coordinates: a 10-pixel margin on each side of the L-pixel track,
// 29 pixels high, so a mark at bar pixel m lands at x = m + 10.
void DrawSeekBarImage(QImage& bar, int kind, const SeekBarState& state, QColor buttonFace) {
    const int L = state.length;
    QPainter p(&bar);
    p.fillRect(0, 0, L + 20, 29, buttonFace);
    p.fillRect(10, 0, L + 1, 29, QColor(180, 180, 180));
    int start = -1;
    int end = -1;
    int position = -1;
    if (kind == 1) {
        p.fillRect(state.markStart + 10, 0, state.markEnd - state.markStart + 1, 29,
                   QColor(120, 120, 120));
        start = state.markStart + 10;
        end = state.markEnd + 10;
        // The position is framePos scaled to L pixels, in 64 bits so framePos * L cannot overflow;
        // for example, frame 150 of 300 on a 400-pixel bar gives 200, drawn at 210. std::max(1,
        // ...) keeps a zero frame count from dividing.
        position = static_cast<int>(static_cast<long long>(state.framePos) * L /
                                    std::max(1, state.frameCount)) +
                   10;
    } else if (kind == 2) {
        p.fillRect(10, 0, state.markEnd - state.markStart + 1, 29, QColor(120, 120, 120));
        start = 10;
        end = L + 10;
        position = 10;
    }
    // Kind 0, or any kind but 1 and 2, leaves start at -1: only the grey track is painted, with no
    // marks and no position marker.
    if (start < 0)
        return;
    p.setPen(QPen(Qt::black, 1));
    const QColor yellow(250, 250, 0);
    p.setBrush(yellow);
    const QPoint startMark[] = {{start, 3}, {start + 11, 14}, {start, 25}};
    p.drawPolygon(startMark, 3, Qt::WindingFill);
    const QPoint endMark[] = {{end - 11, 14}, {end, 3}, {end, 25}};
    p.drawPolygon(endMark, 3, Qt::WindingFill);
    p.setBrush(QColor(250, 250, 250));
    const QPoint marker[] = {{position - 9, 14}, {position, 5}, {position + 9, 14}, {position, 23}};
    p.drawPolygon(marker, 4, Qt::WindingFill);
}

bool SeekBar::Draw(int kind, SeekBarState& state, QColor buttonFace) const {
    state.length = m_geometry.length;
    // The length is stored before the check, so the caller's state carries the current length even
    // when false comes back.
    if (kind == 1 && (state.markStart < 0 || state.markStart > state.markEnd ||
                      state.framePos < 0 || state.frameCount <= 0))
        return false;
    // The end mark is clamped to the bar before painting, so a mark beyond a shortened bar is
    // drawn at its right end.
    state.markEnd = std::min(state.markEnd, state.length);
    if (m_panel) {
        DrawSeekBarImage(m_panel->Image(), kind, state, buttonFace);
        m_panel->Changed();
    }
    return true;
}
