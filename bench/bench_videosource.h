// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "video/democamera.h"
#include "video/latestframeslot.h"
#include "video/pipeline.h"

// Camera-like pictures: a ramp, a moving dark disc (the pupil) and a little sensor noise.
inline std::vector<cv::Mat> MakeCameraFrames(int width, int height, int count) {
    std::vector<cv::Mat> frames;
    cv::RNG rng(1108);
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            auto* row = frame.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x) {
                const auto v =
                    static_cast<unsigned char>(60 + (x * 100) / width + (y * 40) / height);
                row[x] = cv::Vec3b(v, v, v);
            }
        }
        cv::circle(frame, cv::Point(width / 2 + (i % 20) * width / 80, height / 2), height / 8,
                   cv::Scalar(20, 20, 20), -1, cv::LINE_AA);
        cv::Mat noise(height, width, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
        frame += noise;
        frames.push_back(frame);
    }
    return frames;
}

// As fast as it is asked: copies the next prepared picture into the reader's buffer, as a
// camera's driver does, or (copy false) hands the prepared picture itself over, so that only
// the recorder's own work is measured. The pictures are drawn on in place either way; there are
// more of them than frames can be in flight, so none is drawn on while it is written.
class FastSource : public FrameSource {
public:
    FastSource(std::vector<cv::Mat>& frames, bool copy) : m_frames(frames), m_copy(copy) {}
    bool Open() override { return true; }
    void Read(cv::Mat& frame) override {
        cv::Mat& next = m_frames[m_next++ % m_frames.size()];
        if (m_copy)
            next.copyTo(frame);
        else
            frame = next;
    }
    void Release() override {}
    bool Paced() const override { return false; }

private:
    std::vector<cv::Mat>& m_frames;
    bool m_copy;
    std::size_t m_next = 0;
};

// A camera with its own clock: a frame is ready every 1/fps seconds in one of four driver
// buffers; a frame that finds all four full is lost, as with a V4L2 device (frames lost before
// the first read are counted apart: nobody was reading yet). After the given
// duration it stops and clears the run flag once its buffers are drained.
class PacedSource : public FrameSource {
public:
    PacedSource(const std::vector<cv::Mat>& frames, double fps, double seconds,
                std::atomic<bool>& run)
        : m_frames(frames), m_fps(fps), m_seconds(seconds), m_run(run) {}
    ~PacedSource() override { Release(); }

    bool Open() override {
        m_thread = std::thread([this] { Produce(); });
        return true;
    }
    void Read(cv::Mat& frame) override {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_buffers.empty() || m_done; });
        if (m_buffers.empty()) {
            frame.release();
            m_run = false;
            return;
        }
        cv::swap(frame, m_buffers.front());
        m_buffers.pop_front();
        ++m_delivered;
    }
    void Release() override {
        if (m_thread.joinable())
            m_thread.join();
    }

    int Produced() const { return m_produced; }
    int Lost() const { return m_lost; }  // after the first read
    int LostBeforeFirstRead() const { return m_lostBeforeFirstRead; }
    int Delivered() const { return m_delivered; }

private:
    void Produce() {
        const auto t0 = std::chrono::steady_clock::now();
        const int total = static_cast<int>(m_fps * m_seconds);
        for (int k = 0; k < total; ++k) {
            std::this_thread::sleep_until(
                t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(k / m_fps)));
            std::lock_guard lock(m_mutex);
            ++m_produced;
            if (m_buffers.size() >= 4) {
                ++(m_delivered == 0 ? m_lostBeforeFirstRead : m_lost);
                continue;
            }
            m_buffers.push_back(m_frames[static_cast<std::size_t>(k) % m_frames.size()].clone());
            m_ready.notify_one();
        }
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_ready.notify_all();
    }

    const std::vector<cv::Mat>& m_frames;
    double m_fps;
    double m_seconds;
    std::atomic<bool>& m_run;
    std::thread m_thread;
    std::mutex m_mutex;  // guards the buffers and the counters (producer and reader)
    std::condition_variable m_ready;
    std::deque<cv::Mat> m_buffers;
    bool m_done = false;
    int m_produced = 0;
    int m_lost = 0;
    int m_lostBeforeFirstRead = 0;
    int m_delivered = 0;
};

// The demo camera as the recording reads it, at its own pace; it skips the frames a reader that
// fell behind missed, and counts them.
class DemoSource : public FrameSource {
public:
    DemoSource(cv::Size size, double fps) : m_size(size), m_fps(fps) {}
    bool Open() override { return m_camera.Open(m_size, m_fps); }
    void Read(cv::Mat& frame) override {
        if (!m_camera.Read(frame))
            frame.release();
        else
            ++m_read;
    }
    void Release() override {
        m_due = static_cast<long long>(m_camera.Get(VideoProperty::PosFrames));
        m_camera.Release();
    }
    // Counted as frames the reader missed rather than filled in the file: the count is then
    // the camera's own, whatever the recording filled.
    bool Paced() const override { return false; }
    // Frames the camera made that were never read.
    long long Missed() const { return m_due - m_read; }

private:
    DemoCamera m_camera;
    cv::Size m_size;
    double m_fps;
    long long m_read = 0;
    long long m_due = 0;
};

// The screen side: takes the newest frame at 60 Hz, as the user-interface thread would.
class ScreenConsumer {
public:
    explicit ScreenConsumer(LatestFrameSlot& slot) : m_slot(slot) {
        m_thread = std::thread([this] {
            cv::Mat frame;
            FrameStamp stamp;
            while (m_run) {
                m_slot.Take(frame, stamp);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
    }
    ~ScreenConsumer() {
        m_run = false;
        m_thread.join();
    }

private:
    LatestFrameSlot& m_slot;
    std::atomic<bool> m_run{true};
    std::thread m_thread;
};
