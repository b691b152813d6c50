// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

// What the trace strip shows: the eye positions of a reviewed recording, frame by frame, in
// degrees, with the fast phases and the slow-phase velocity texts. A plain value, so the strip
// needs nothing of how it was measured.
struct TraceStripData {
    struct Eye {
        std::vector<float> xDeg;  // per frame; NaN where the pupil was not seen
        std::vector<float> yDeg;
        std::vector<std::pair<int, int>> fastPhases;  // first and last frame of each
    };
    // A stretch of frames and what is written beside the strip while the cursor is in it.
    struct Window {
        int firstFrame = 0;
        int endFrame = 0;  // one past the last
        QString text;
    };
    double fps = 0.0;
    int frameCount = 0;
    std::vector<Eye> eyes;  // from the picture's left to its right
    std::vector<Window> windows;
    QString summary;  // the whole recording, e.g. "R-beating, SPV 8.2°/s"
};

// The strip under the seek bar: horizontal positions in the upper half, vertical in the lower,
// a cursor at the frame shown, fast phases shaded. It shows up to 20 s around the cursor; a
// press or a drag asks for the frame under the pointer.
class TraceStrip : public QWidget {
    Q_OBJECT
public:
    explicit TraceStrip(QWidget* parent = nullptr);

    void SetData(TraceStripData data);
    void Clear();
    bool HasData() const { return m_data.frameCount > 0; }
    const TraceStripData& Data() const { return m_data; }
    int CursorFrame() const { return m_cursor; }
    // A line of progress while the recording is being measured ("" for none).
    void SetProgressText(const QString& text);
    // The first frame shown and the frames one pixel column spans (for tests and hit testing).
    int ViewFirstFrame() const;
    double FramesPerPixel() const;
    // The frame under an x of the strip's plotting area.
    int FrameAt(int x) const;
    // The text written beside the strip for the cursor's frame.
    QString CursorText() const;
    // A strip that only shows (the live trace): no cursor, no seeking, no menu.
    void SetSeekable(bool seekable);
    bool Seekable() const { return m_seekable; }
    // The frames marked as the two fixations of a calibration (-1: not marked), shown as lines.
    void SetFixationMarks(int first, int second);

    // The middle of each row and the degrees from it to the row's edge, set with the data.
    struct RowScale {
        double middle = 0.0;
        double halfRange = 5.0;
    };
    static RowScale ScaleOf(const std::vector<const std::vector<float>*>& series);

    static constexpr double kViewSeconds = 20.0;
    static constexpr int kTextWidth = 230;
    static constexpr char kMarkFixation1Text[] = "Mark fixation 1 here";
    static constexpr char kMarkFixation2Text[] = "Mark fixation 2 here";

public slots:
    // The playback position: follows the playback's position signal.
    void SetCursorFrame(int frame);

signals:
    void SeekRequested(int frame);
    // The operator marked a fixation of a calibration (which: 0 or 1) at a frame, from the strip's
    // menu.
    void FixationMarked(int which, int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int PlotWidth() const;
    int ViewFrames() const;
    void SeekTo(int x);

    TraceStripData m_data;
    RowScale m_xScale;
    RowScale m_yScale;
    QString m_progress;
    int m_cursor = 0;
    // While a drag goes on, the view stays where the press found it, or it would slide away
    // under the pointer.
    bool m_dragging = false;
    int m_dragViewFirst = 0;
    bool m_seekable = true;
    int m_fixations[2] = {-1, -1};
};
