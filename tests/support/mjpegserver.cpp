// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mjpegserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace {
constexpr char kBoundary[] = "kiravoframe";

// Loops over partial sends until every byte is out. MSG_NOSIGNAL makes a client that has gone away
// show up as a failed send rather than a SIGPIPE that would end the test process.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the request up to its blank line (or gives up after a second).
bool ReadRequest(int fd, const std::atomic<bool>& running) {
    // The request is only collected up to its blank line and never parsed, so any path gets the
    // same stream. Each round waits at most 50 ms and counts 50 whether or not bytes came, so
    // there are at most 20 rounds; a Stop, a closed peer or a read error ends it with false.
    std::string request;
    char buffer[1024];
    for (int waited = 0; running && waited < 1000; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.find("\r\n\r\n") != std::string::npos)
            return true;
    }
    return false;
}
}  // namespace

MjpegServer::MjpegServer() : MjpegServer(Options{}) {}

MjpegServer::MjpegServer(Options options) : m_options(options) {}

MjpegServer::~MjpegServer() {
    Stop();
}

bool MjpegServer::Start() {
    // With width 640 this encodes n 0..79, every bar position from 0 to 632 in steps of 8, which
    // is every picture Jpeg can be asked for.
    if (m_options.encodeFirst)
        for (int n = 0; n * 8 < std::max(1, m_options.width); ++n)
            Jpeg(n);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    // Address reuse lets a fixed port be bound again while sockets of an earlier run still linger.
    const int yes = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    // getsockname reads back the port the system picked when the options asked for port 0.
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 8) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    // Set before the thread starts, else AcceptLoop would see false and return at once.
    m_running = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void MjpegServer::Stop() {
    // The exchange makes a second Stop (the destructor's after an explicit one) or a Stop after a
    // failed Start do nothing.
    if (!m_running.exchange(false))
        return;
    // Joined first so no client thread or descriptor is added while the lists are taken.
    m_acceptThread.join();
    std::vector<std::thread> clients;
    {
        std::lock_guard lock(m_mutex);
        // Shutdown wakes client threads blocked in send, recv or poll so they see the failure and
        // finish.
        for (int fd : m_clientFds)
            ::shutdown(fd, SHUT_RDWR);
        clients.swap(m_clients);
    }
    // Joined outside the lock because each Serve takes m_mutex as it ends; joining under it would
    // wait forever.
    for (std::thread& t : clients)
        t.join();
    ::close(m_listenFd);
    m_listenFd = -1;
}

std::string MjpegServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/camera.mjpg";
}

cv::Mat MjpegServer::MakeFrame(int n, int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // Blue and red climb from 40 at the left towards 160, green from 60 at the top towards
            // 160; max(1, ...) keeps a zero size from dividing by zero.
            const auto v = static_cast<unsigned char>(40 + (x * 120) / std::max(1, width));
            row[x] =
                cv::Vec3b(v, static_cast<unsigned char>(60 + (y * 100) / std::max(1, height)), v);
        }
    }
    // The bar steps 8 pixels a frame and wraps: width 640, n 85 gives 680 % 640 = 40. It is 16
    // wide over the middle half of the height, clipped by cv::rectangle at the right edge.
    const int bar = (n * 8) % std::max(1, width);
    cv::rectangle(frame, cv::Rect(bar, height / 4, 16, height / 2), cv::Scalar(250, 250, 250), -1);
    return frame;
}

double MjpegServer::DueSeconds(int n, double fps, int burstFirst) {
    // burstFirst 5 at 30 fps: frames 0..4 are due at 0, frame 5 at 1/30 s, frame 6 at 2/30 s.
    // burstFirst 0 or 1 gives n / fps.
    return std::max(0, n - std::max(burstFirst - 1, 0)) / fps;
}

std::vector<unsigned char> MjpegServer::Jpeg(int n) {
    const int width = m_options.width;
    const int height = m_options.height;
    // The bar's place is the only part of the picture that depends on n, so it keys the cache.
    const int bar = (n * 8) % std::max(1, width);
    // Held while encoding, so two streams asking for the same new picture encode it once; each
    // caller gets its own copy of the bytes.
    std::lock_guard lock(m_jpegMutex);
    auto [it, added] = m_jpegs.try_emplace(bar);
    if (added)
        cv::imencode(".jpg", MakeFrame(n, width, height), it->second);
    return it->second;
}

void MjpegServer::AcceptLoop() {
    while (m_running) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before anything else, so refused connections count too and index is the arrival
        // order that refuseFirst is compared against.
        const int index = m_connections.fetch_add(1);
        std::lock_guard lock(m_mutex);
        m_clientFds.push_back(fd);
        m_clients.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

void MjpegServer::Serve(int fd, int index) {
    // The first refuseFirst connections skip the request and fall through to the close at the end.
    bool answer = index >= m_options.refuseFirst && ReadRequest(fd, m_running);
    while (answer && m_holding && m_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (answer && m_running) {
        const std::string header = std::string(
                                       "HTTP/1.0 200 OK\r\n"
                                       "Cache-Control: no-cache\r\n"
                                       "Connection: close\r\n"
                                       "Content-Type: multipart/x-mixed-replace;boundary=") +
                                   kBoundary + "\r\n\r\n";
        bool ok = SendAll(fd, header.data(), header.size());
        // Due times run from this start, so a late frame is followed by quicker ones until the
        // stream is back on time.
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<unsigned char> jpeg;
        // A fixed seed makes the garbage bytes the same in every run and every stream.
        std::uint32_t noise = 12345;
        for (int n = 0; ok && m_running; ++n) {
            // Checked only between frames, so a stall never cuts a part in half.
            while (m_stalled && m_running)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (m_options.garbageFrom >= 0 && n >= m_options.garbageFrom) {
                jpeg.resize(4000);
                for (unsigned char& c : jpeg) {
                    noise = noise * 1103515245u + 12345u;
                    c = static_cast<unsigned char>(noise >> 24);
                }
            } else {
                jpeg = Jpeg(n);
            }
            const std::string part =
                std::string("--") + kBoundary +
                "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                "\r\n\r\n";
            ok = SendAll(fd, part.data(), part.size()) &&
                 SendAll(fd, reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) &&
                 SendAll(fd, "\r\n", 2);
            // Only parts sent whole are counted.
            if (ok)
                m_framesSent.fetch_add(1);
            // n + 1: the time the next frame is due.
            const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(
                                          DueSeconds(n + 1, m_options.fps, m_options.burstFirst)));
            // Paced like a camera; a stop request is noticed within 50 ms.
            while (m_running && std::chrono::steady_clock::now() < due) {
                const auto left = due - std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    left, std::chrono::milliseconds(50)));
            }
        }
    }
    // Closed and erased under the lock so Stop never shuts down a descriptor number after it was
    // closed and perhaps handed to another socket.
    std::lock_guard lock(m_mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(m_clientFds, fd);
}
