// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/smalldisk.h"
#include "video/pipeline.h"

// A camera that delivers numbered frames as fast as they are asked for.
class NumberedSource : public FrameSource {
public:
    NumberedSource(int width, int height) : m_width(width), m_height(height) {}

    bool Open() override { return m_opens; }
    void Read(cv::Mat& frame) override {
        if (m_fps > 0) {
            // Paced like a camera.
            if (m_next == 0)
                m_start = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(
                m_start + std::chrono::microseconds(static_cast<long long>(1e6 * m_next / m_fps)));
        }
        const int n = m_next++;
        if (m_throwAt >= 0 && n == m_throwAt)
            throw cv::Exception(cv::Error::StsNoMem, "the camera's buffer is gone", "Read",
                                __FILE__, __LINE__);
        if (m_emptyEvery > 0 && n % m_emptyEvery == m_emptyEvery - 1) {
            frame.release();
            return;
        }
        frame.create(m_height, m_width, CV_8UC3);
        Paint(frame, n);
        if (m_noise)
            // A busy picture, which the encoder cannot squeeze much (a fast-growing file).
            cv::randu(frame(cv::Rect(0, 0, m_width, m_height / 4)), 0, 255);
    }
    void Release() override {}
    bool Paced() const override { return m_fps > 0; }

    // Frame n is mid grey with its number in six black or white blocks across the middle, which
    // survive a lossy file.
    static void Paint(cv::Mat& frame, int n) {
        frame.setTo(cv::Scalar::all(128));
        for (int bit = 0; bit < kBits; ++bit)
            frame(BitBlock(frame, bit)).setTo(cv::Scalar::all((n >> bit) & 1 ? 240 : 15));
    }
    static int FrameNumber(const cv::Mat& frame) {
        int n = 0;
        for (int bit = 0; bit < kBits; ++bit)
            n |= (cv::mean(frame(BitBlock(frame, bit)))[0] > 128 ? 1 : 0) << bit;
        return n;
    }

    bool m_opens = true;
    int m_emptyEvery = 0;  // every n-th read gives no picture (0: never)
    int m_throwAt = -1;    // the read that throws (-1: none)
    double m_fps = 0;      // reads paced to this rate (0: as fast as asked)
    bool m_noise = false;  // a band of noise across the top
    int m_next = 0;

private:
    static constexpr int kBits = 6;
    static cv::Rect BitBlock(const cv::Mat& frame, int bit) {
        const int w = frame.cols / (kBits + 2);
        return {w * (bit + 1), frame.rows / 3, w, frame.rows / 3};
    }
    int m_width;
    int m_height;
    std::chrono::steady_clock::time_point m_start{};
};

struct FileFacts {
    bool opened = false;
    std::string fourcc;
    int width = 0;
    int height = 0;
    int countProperty = 0;
    int framesRead = 0;
    double fps = 0;
};

inline FileFacts InspectVideo(const std::string& path, cv::Mat* first = nullptr) {
    FileFacts facts;
    cv::VideoCapture cap(path, cv::CAP_ANY);
    facts.opened = cap.isOpened();
    if (!facts.opened)
        return facts;
    const int code = static_cast<int>(cap.get(cv::CAP_PROP_FOURCC));
    for (int i = 0; i < 4; ++i)
        facts.fourcc += static_cast<char>((code >> (8 * i)) & 0xff);
    facts.width = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH));
    facts.height = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT));
    facts.countProperty = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT));
    facts.fps = cap.get(cv::CAP_PROP_FPS);
    cv::Mat frame;
    while (cap.read(frame)) {
        if (facts.framesRead == 0 && first)
            frame.copyTo(*first);
        ++facts.framesRead;
    }
    return facts;
}

// The centre of the darkest pixels around the middle of a demo camera's picture: its pupil. The
// lashes, the rim of the iris and a recording's captions are lighter or elsewhere. (-1, -1) when
// there is no pupil.
inline cv::Point2d DemoPupilSeen(const cv::Mat& frame) {
    const double s = std::min(frame.cols / 640.0, frame.rows / 480.0);
    const cv::Rect area(static_cast<int>(frame.cols / 2 - 110 * s),
                        static_cast<int>(frame.rows / 2 - 45 * s), static_cast<int>(220 * s),
                        static_cast<int>(90 * s));
    cv::Mat grey;
    cv::cvtColor(frame(area), grey, cv::COLOR_BGR2GRAY);
    const cv::Moments m = cv::moments(grey < 40, true);
    if (m.m00 <= 0)
        return {-1, -1};
    return {area.x + m.m10 / m.m00, area.y + m.m01 / m.m00};
}
