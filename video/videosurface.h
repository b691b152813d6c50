// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

#include "video/latestframeslot.h"

class QPainter;

// The widget placed at the picture that paints the frames the video threads hand over. A thread
// puts each frame into a one-frame slot (a copy, or the frame itself when it is given read-only)
// and the user-interface thread paints the newest; frames the screen could not keep up with are
// dropped and counted, never waited for. Mouse events pass through to the main window.
class VideoSurface : public QWidget {
    Q_OBJECT

public:
    explicit VideoSurface(QWidget* parent);

    // Any thread: shows the frame (copied, unless stamp.readOnly) at the next paint. An empty frame
    // (a pass that brought no picture) keeps what the area shows and only puts the grid up or
    // takes it down.
    void Present(const cv::Mat& frame, const FrameStamp& stamp);
    // Any thread: the area turns to one colour once the frames handed over before are shown.
    void PostFill(const QColor& color);

    // User-interface thread.
    Q_INVOKABLE void ShowFill(const QColor& color);
    // A still picture (the first frame of a file) with or without the grey play symbol; an
    // empty frame leaves the area light blue (with the symbol, when asked).
    void ShowStill(const cv::Mat& frame, bool playSymbol);

    // A line of text in the area's bottom left corner over whatever it shows, on the screen only
    // (the live view's camera and rate); empty for none. User-interface thread.
    void SetNote(const QString& text);
    // Marks over the picture on the screen only (the pupils the live view found): points in the
    // pixels of a frame of frameSize, drawn where the area shows them; none for an empty list.
    // A fill or a still takes them down. User-interface thread.
    void SetMarks(std::vector<QPointF> points, QSize frameSize);
    const std::vector<QPointF>& Marks() const { return m_marks; }
    const QString& Note() const { return m_note; }
    // What the surface shows now: a frame, or only a fill colour.
    bool ShowsFrame() const { return m_hasFrame; }
    // The thirds grid is drawn over what the area shows.
    bool ShowsGrid() const { return m_hasFrame ? m_stamp.grid : m_fillGrid; }
    QColor FillColor() const { return m_fill; }
    const cv::Mat& CurrentFrame() const { return m_frame; }
    const FrameStamp& CurrentStamp() const { return m_stamp; }
    // Counts the changes of what the surface shows (a frame taken, a fill, a still), so that
    // whoever put a picture up can tell whether it is still there.
    std::uint64_t ShownSerial() const { return m_shownSerial; }
    std::uint64_t DroppedFrames() const { return m_slot.Dropped(); }
    std::uint64_t PaintedFrames() const { return m_painted.load(); }

signals:
    // After a frame was painted: its number and the time from its read to the paint.
    void FramePainted(quint64 seq, qint64 readToPaintUs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Q_INVOKABLE void TakeFrame();
    Q_INVOKABLE void ShowGrid(bool grid);
    // Paints m_frame scaled to the area by nearest neighbour, within region.
    void PaintNearest(QPainter& painter, const QRegion& region);

    LatestFrameSlot m_slot;  // shared with the video thread; locks itself
    // The rest is the user-interface thread's.
    cv::Mat m_frame;
    cv::Mat m_display;       // m_frame scaled smoothly to the area, in the screen's format
    cv::Mat m_paintPicture;  // the plain scaling, when the paint cannot write it in place
    FrameStamp m_stamp;
    bool m_hasFrame = false;
    bool m_playSymbol = false;
    QString m_note;
    std::vector<QPointF> m_marks;  // in the pixels of a frame of m_marksFrame
    QSize m_marksFrame;
    bool m_fillGrid = false;  // the grid over the fill colour, while no frame is shown
    QColor m_fill{200, 200, 255};
    std::uint64_t m_shownSerial = 0;
    // The grid a pass without a picture asked for last (video thread), so that only a change
    // crosses to the user-interface thread; a fill forgets it (UI thread).
    std::atomic<bool> m_emptyPassGrid{false};
    std::atomic<std::uint64_t> m_painted{0};
    // The scaling the last frame handed over asked for, which a frame that keeps the area's
    // scaling gets (video threads and the UI thread).
    std::atomic<bool> m_smoothScaling{true};
    // The area's size, for the video threads to scale their frames to (written by the UI).
    std::atomic<int> m_areaWidth{0};
    std::atomic<int> m_areaHeight{0};
};

// The colour of the pupil marks: a green no infrared picture has.
inline const QColor kMarkColor{0, 255, 0};

// The light blue of an empty video area.
inline const QColor kEmptyVideoColor{200, 200, 255};
