// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include "app/commandids.h"
#include "mainwindow/layoutcalc.h"

// This registration is needed for the LayoutRect column in videoRectangle_data.
Q_DECLARE_METATYPE(LayoutRect)

namespace {
// A linear search of the id/rect pairs. An absent id returns a value-initialised LayoutRect, so a
// missing control fails the comparison instead of crashing.
LayoutRect ControlRect(const LayoutResult& r, int id) {
    for (const auto& [cid, rect] : r.controls)
        if (cid == id)
            return rect;
    return {};
}
}  // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void videoRectangle_data();
    void videoRectangle();
    void controlPlaces();
    void seekBarZone_data();
    void seekBarZone();
};

// The columns are the client size, the capture size, the expected video rectangle and the seek
// bar's top.
void TestLayout::videoRectangle_data() {
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<int>("capW");
    QTest::addColumn<int>("capH");
    QTest::addColumn<LayoutRect>("video");
    QTest::addColumn<int>("seekTop");
    // Height limits: A = 852 -> 604 -> 600, B = 1448 -> 909 -> 900, h = 675.
    QTest::newRow("full hd, 640x480")
        << 1920 << 1017 << 640 << 480 << LayoutRect{560, 251, 800, 600} << 854;
    // Width limits: vh 756 >= h 749.
    QTest::newRow("full hd, 1280x720")
        << 1920 << 1017 << 1280 << 720 << LayoutRect{294, 176, 1332, 749} << 928;
    // 304 x 228 keeps the camera's 4:3 shape (304 / 228 = 4 / 3).
    QTest::newRow("850x400") << 850 << 400 << 640 << 480 << LayoutRect{273, 128, 304, 228} << 359;
    // A 300 x 200 client gives exactly the rectangles of the 850 x 400 row, so the layout does not
    // shrink further below that size.
    QTest::newRow("smaller is clamped")
        << 300 << 200 << 640 << 480 << LayoutRect{273, 128, 304, 228} << 359;
    // A zero capture size is laid out like the 640 x 480 row above, with the same picture and seek
    // bar.
    QTest::newRow("zero capture as 640x480")
        << 1920 << 1017 << 0 << 0 << LayoutRect{560, 251, 800, 600} << 854;
    QTest::newRow("negative height as 640x480")
        << 1920 << 1017 << 1280 << -1 << LayoutRect{560, 251, 800, 600} << 854;
}

// Beyond the table, every layout must keep the bar as long as the picture is wide and 29 px high,
// and hit area 6 must be the picture itself.
void TestLayout::videoRectangle() {
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(int, capW);
    QFETCH(int, capH);
    QFETCH(LayoutRect, video);
    QFETCH(int, seekTop);
    const LayoutResult r = ComputeLayout(cx, cy, capW, capH);
    QCOMPARE(r.video, video);
    QCOMPARE(r.seekBarTop, seekTop);
    QCOMPARE(r.seekBarLength, video.w);
    QCOMPARE(r.seekBarHeight, 29);
    QCOMPARE(r.hitRects[6], video);
    // The unclamped client size is what the keypads place themselves by.
    QCOMPARE(r.clientWidth, cx);
    QCOMPARE(r.clientHeight, cy);
}

// Places in a full-HD client with a 640 x 480 camera. Stop and Record share one rectangle. Quit
// sits directly under the count panel: 5 + 20 = 25.
void TestLayout::controlPlaces() {
    const LayoutResult r = ComputeLayout(1920, 1017, 640, 480);
    QCOMPARE(r.controls.size(), std::size_t{24});
    QCOMPARE(ControlRect(r, ctl::kStop), (LayoutRect{918, 5, 85, 85}));
    QCOMPARE(ControlRect(r, ctl::kRecord), (LayoutRect{918, 5, 85, 85}));
    QCOMPARE(ControlRect(r, ctl::kTrim), (LayoutRect{1275, 5, 85, 85}));
    QCOMPARE(ControlRect(r, ctl::kQuit), (LayoutRect{1829, 25, 85, 65}));
    QCOMPARE(ControlRect(r, ctl::kCountPanel), (LayoutRect{1829, 5, 85, 20}));
    QCOMPARE(ControlRect(r, ctl::kErase), (LayoutRect{1739, 5, 85, 85}));
    QCOMPARE(ControlRect(r, ctl::kIdList), (LayoutRect{1711, 95, 204, 917}));
    QCOMPARE(ControlRect(r, ctl::kAllListView), (LayoutRect{5, 95, 1910, 917}));
    QCOMPARE(ControlRect(r, ctl::kCaptionStrip), (LayoutRect{560, 226, 800, 30}));
    QCOMPARE(ControlRect(r, ctl::kSeekBarArea), (LayoutRect{550, 854, 812, 29}));
    // In this layout, hit areas 0 and 2 are empty rectangles.
    QCOMPARE(r.hitRects[0], LayoutRect{});
    QCOMPARE(r.hitRects[1], (LayoutRect{828, 25, 85, 65}));
    QCOMPARE(r.hitRects[2], LayoutRect{});
    QCOMPARE(r.hitRects[3], (LayoutRect{96, 5, 85, 85}));
    QCOMPARE(r.hitRects[4], (LayoutRect{186, 5, 85, 85}));
    QCOMPARE(r.hitRects[5], (LayoutRect{1008, 5, 85, 85}));
    QCOMPARE(r.hitRects[7], (LayoutRect{5, 95, 204, 917}));
    QCOMPARE(r.hitRects[8], (LayoutRect{1711, 95, 204, 917}));
    QCOMPARE(r.hitRects[9], (LayoutRect{5, 95, 1910, 917}));
}

// The seek bar's zone against the picture and the hit areas, for a 1280 x 720 camera in a
// 1920 x 1080 client (the places are read from the layout).
void TestLayout::seekBarZone_data() {
    QTest::addColumn<int>("dx");  // from the video's left edge
    QTest::addColumn<int>("dy");  // from the seek bar's top
    // The expected PositionAt result: -1 for a point outside the zone, while the point on the
    // picture above the zone gives -2.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("reviewHit");

    // dx is relative to the left edge; a dx of 100000 stands for the bar's length L.
    QTest::newRow("on the bar") << 37 << 5 << 37 << -1;
    // The bar reaches 15 px past either end. Points in that margin are clamped to 0 or L, and the
    // 16th pixel lies outside.
    QTest::newRow("10 px left of the bar reads 0") << -10 << 5 << 0 << -1;
    QTest::newRow("15 px left still reads 0") << -15 << 5 << 0 << -1;
    QTest::newRow("16 px left is outside") << -16 << 5 << -1 << -1;
    QTest::newRow("15 px beyond the end reads L") << 100015 << 5 << 100000 << -1;
    QTest::newRow("16 px beyond the end is outside") << 100016 << 5 << -1 << -1;
    // dy -3 is above the bar's top but still inside the picture's lowest tenth, so it still reads
    // as bar.
    QTest::newRow("lowest tenth of the picture is bar") << 50 << -3 << 50 << -1;
    QTest::newRow("bottom row of the zone") << 50 << 58 << 50 << -1;
    QTest::newRow("below the zone") << 50 << 59 << -1 << -1;
    // Above the zone, the point belongs to the picture, hit area 6 in review.
    QTest::newRow("picture above the zone") << 50 << -100 << -2 << 6;
}

void TestLayout::seekBarZone() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, position);
    QFETCH(int, reviewHit);
    const LayoutResult layout = ComputeLayout(1920, 1080, 1280, 720);
    const int length = layout.seekBarLength;
    // This guards that the dy -3 row lies inside the lowest tenth and that dy -100 still lands on
    // the picture for this layout.
    QVERIFY(layout.video.h / 10 > 3 && layout.video.h > 100);
    // The 100000 marker is turned into the bar's length: 100015 becomes length + 15, and other dx
    // values are offsets from the picture's left edge.
    const int x = layout.video.x + (dx >= 90000 ? dx - 100000 + length : dx);
    const int y = layout.seekBarTop + dy;
    // An expected 100000 stands for the length itself, the position at the bar's right end.
    QCOMPARE(layout.SeekBar().PositionAt(x, y), position == 100000 ? length : position);
    // Mode 2 is the review, the only mode in which the picture has a hit area here.
    QCOMPARE(HitTest(layout, 2, x, y), reviewHit);
    // Outside review only the keypad's modes have areas; none of them here is on the bar.
    QCOMPARE(HitTest(layout, 1, x, y), -1);
}

// The layout code is pure arithmetic, so no widgets are needed.
QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
