// SPDX-License-Identifier: GPL-3.0-or-later
// The writer's picture conversion: byte for byte what libswscale makes of the same picture, at the
// sizes cameras deliver and at awkward ones, from pictures and into planes with padded rows.
#include <QTest>

#include <opencv2/core.hpp>

#include <vector>

#include "video/yuvconvert.h"

class TestYuvConvert : public QObject {
    Q_OBJECT
private slots:
    void sameBytesAsTheLibrary_data();
    void sameBytesAsTheLibrary();
};

void TestYuvConvert::sameBytesAsTheLibrary_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("sourcePadding");  // bytes after each row of the picture
    QTest::addColumn<int>("planePadding");   // bytes after each row of each plane
    QTest::newRow("720p") << 1280 << 720 << 0 << 0;
    QTest::newRow("VGA, padded rows") << 640 << 480 << 7 << 32;
    QTest::newRow("1080p") << 1920 << 1080 << 0 << 0;
    QTest::newRow("width not a multiple of 16") << 100 << 50 << 3 << 5;
    QTest::newRow("four rows: no inner rows") << 64 << 4 << 0 << 0;
    QTest::newRow("narrower than a group") << 10 << 8 << 1 << 1;
    QTest::newRow("odd width: the library's") << 101 << 50 << 0 << 0;
    QTest::newRow("odd height: the library's") << 100 << 51 << 0 << 0;
}

void TestYuvConvert::sameBytesAsTheLibrary() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, sourcePadding);
    QFETCH(int, planePadding);
    BgrToYuv420 convert(width, height);
    QVERIFY(convert.Valid());
    const bool even = width % 2 == 0 && height % 2 == 0;
#if defined(__x86_64__) || defined(__i386__)
    // Where the quick path can run it must be taken, or the recording pays for the library.
    if (__builtin_cpu_supports("avx2"))
        QCOMPARE(convert.Quick(), even);
#endif
    if (!even)
        QVERIFY(!convert.Quick());

    // Noise, a smooth ramp, and saturated colours: each rounding step of the library shows.
    cv::Mat wide(height, width * 3 + sourcePadding, CV_8U);
    cv::Mat picture(height, width, CV_8UC3, wide.data, wide.step[0]);
    cv::RNG(7).fill(wide, cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < height / 3; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), static_cast<uchar>(x + y));
    picture.row(height - 1).setTo(cv::Scalar(255, 0, 255));

    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int strides[] = {width + planePadding, chromaWidth + planePadding,
                           chromaWidth + planePadding};
    auto planes = [&](std::vector<uint8_t>& buffer) {
        buffer.assign(static_cast<std::size_t>(strides[0]) * height +
                          2 * static_cast<std::size_t>(strides[1]) * chromaHeight,
                      0xA5);
        uint8_t* y = buffer.data();
        uint8_t* u = y + static_cast<std::size_t>(strides[0]) * height;
        return std::vector<uint8_t*>{y, u, u + static_cast<std::size_t>(strides[1]) * chromaHeight};
    };
    std::vector<uint8_t> expected, actual;
    const auto expectedPlanes = planes(expected);
    const auto actualPlanes = planes(actual);
    const int stride = static_cast<int>(picture.step[0]);
    convert.ConvertWithLibrary(picture.data, stride, expectedPlanes.data(), strides);
    convert.Convert(picture.data, stride, actualPlanes.data(), strides);
    // The rows' padding is left out: the library writes into it in groups of 8 pixels.
    const int widths[] = {width, chromaWidth, chromaWidth};
    const int heights[] = {height, chromaHeight, chromaHeight};
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < heights[p]; ++y) {
            for (int x = 0; x < widths[p]; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * strides[p] + x;
                if (expectedPlanes[p][at] != actualPlanes[p][at])
                    QFAIL(qPrintable(QString("plane %1, row %2, column %3: %4, the library's %5")
                                         .arg(p)
                                         .arg(y)
                                         .arg(x)
                                         .arg(actualPlanes[p][at])
                                         .arg(expectedPlanes[p][at])));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestYuvConvert)
#include "tst_yuvconvert.moc"
