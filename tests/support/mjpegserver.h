// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A synthetic network camera: streams generated JPEG frames as MJPEG over HTTP
// (multipart/x-mixed-replace) on 127.0.0.1, at a chosen size and rate. Every connection gets
// its own stream from frame 0, so a live view and the recording after it can each open it.
// Runs on its own threads; safe to start and stop from a test.
class MjpegServer {
public:
    struct Options {
        int width = 640;
        int height = 480;
        double fps = 30.0;
        int refuseFirst = 0;   // connections closed at once, unanswered (a camera still booting)
        int port = 0;          // 0: an ephemeral port
        int burstFirst = 0;    // frames sent at once as a stream begins (a camera's buffer)
        int garbageFrom = -1;  // from this frame on the parts hold bytes no decoder takes
        // Every picture is encoded by Start, so that the streams keep their pace on a loaded
        // machine, as a camera's own does (else the first pass over them encodes as it goes).
        bool encodeFirst = false;
    };

    MjpegServer();
    explicit MjpegServer(Options options);
    ~MjpegServer();
    MjpegServer(const MjpegServer&) = delete;
    MjpegServer& operator=(const MjpegServer&) = delete;

    // Listens on an ephemeral port of 127.0.0.1; false when it cannot.
    bool Start();
    void Stop();

    // The address a camera setting takes, e.g. "http://127.0.0.1:40123/camera.mjpg".
    std::string Url() const;
    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    int FramesSent() const { return m_framesSent.load(); }
    // While held, requests are read but not answered (a camera that is slow to answer, or
    // hangs); releasing lets the waiting ones and all later ones stream.
    void HoldAnswers(bool hold) { m_holding = hold; }
    // While stalled, the streams send nothing and stay connected (a camera that hangs
    // mid-stream).
    void StallStreams(bool stall) { m_stalled = stall; }

    // The picture of frame n of a stream: a grey ramp with a bright bar that moves with n.
    static cv::Mat MakeFrame(int n, int width, int height);

    // When frame n of a stream is sent, in seconds from its start: 1 / fps apart, the first
    // burstFirst all at once.
    static double DueSeconds(int n, double fps, int burstFirst);

private:
    void AcceptLoop();
    void Serve(int fd, int index);
    // The JPEG of frame n, encoded once for all streams (the picture repeats with the bar).
    std::vector<unsigned char> Jpeg(int n);

    Options m_options;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_framesSent{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;  // guards m_clients and m_clientFds (accept thread and Stop)
    std::vector<std::thread> m_clients;
    std::vector<int> m_clientFds;
    std::mutex m_jpegMutex;                             // guards m_jpegs (the client threads)
    std::map<int, std::vector<unsigned char>> m_jpegs;  // by the bar's place
};
