// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/gyroemulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "headpose/sensorframes.h"

// Passed to posix_spawnp so socat gets the test's environment.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so garbage deadlines are unaffected by changes to the wall clock.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// Stores the float's IEEE bits least significant byte first, whatever the host's byte order.
void PutFloat(std::vector<std::uint8_t>& out, std::size_t at, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
}  // namespace

GyroEmulator::GyroEmulator(Kind kind) : m_kind(kind) {}

// The thread is joined before the descriptors close, because Run writes to m_peerFd. socat is then
// stopped and reaped so no zombie is left.
GyroEmulator::~GyroEmulator() {
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_peerFd >= 0)
        ::close(m_peerFd);
    if (m_keepAliveFd >= 0)
        ::close(m_keepAliveFd);
    if (m_socat > 0) {
        ::kill(m_socat, SIGTERM);
        ::waitpid(m_socat, nullptr, 0);
    }
}

std::string GyroEmulator::ReaderPath() const {
    return m_dir.filePath("reader").toStdString();
}

bool GyroEmulator::Start() {
    const std::string readerLink = ReaderPath();
    const std::string peerLink = m_dir.filePath("device").toStdString();
    const std::string a = "pty,raw,echo=0,link=" + readerLink;
    const std::string b = "pty,raw,echo=0,link=" + peerLink;
    char arg0[] = "socat";
    std::vector<char*> argv = {arg0, const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()),
                               nullptr};
    // m_socat is reset to -1 so the destructor does not signal a process that does not exist.
    if (::posix_spawnp(&m_socat, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
        m_socat = -1;
        m_error = "socat could not be started";
        return false;
    }
    // socat makes both links before it relays anything; give it a few seconds on a busy machine.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(readerLink) && std::filesystem::exists(peerLink))) {
        if (Clock::now() > deadline) {
            m_error = "socat made no pseudo-terminals";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // O_NONBLOCK lets Write drop bytes instead of blocking when no reader drains them, and
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
    m_peerFd = ::open(peerLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    m_keepAliveFd = ::open(readerLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_peerFd < 0 || m_keepAliveFd < 0) {
        m_error = "the pseudo-terminals could not be opened";
        return false;
    }
    termios tio{};
    // Raw mode on the device end keeps CR, LF and control bytes from being translated.
    if (::tcgetattr(m_peerFd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_peerFd, TCSANOW, &tio);
    }
    // The thread starts only once both descriptors are valid.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void GyroEmulator::SetQuaternion(const Quaternion& q) {
    std::lock_guard lock(m_mutex);
    m_pose = q;
}

void GyroEmulator::SetStreaming(bool on) {
    m_streaming = on;
    if (on || !m_thread.joinable())
        return;
    // A pass begun after the change sees it, and the pass before has written its frame whole.
    const std::uint64_t pass = m_passes.load();
    // Run bumps m_passes at the start of each pass, so a higher count means the pass that may have
    // been writing has ended. m_quit keeps this from waiting on a loop that is stopping.
    while (m_passes.load() <= pass && !m_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void GyroEmulator::SetStartOffset(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_startOffset = bytes;
}

void GyroEmulator::SendGarbageFor(int ms) {
    m_garbageUntilMs = NowMs() + ms;
}

bool GyroEmulator::SendingGarbage() const {
    return NowMs() < m_garbageUntilMs.load();
}

// Write's mutex keeps these bytes from interleaving with a frame sent by Run.
void GyroEmulator::SendFrame(const Quaternion& q) {
    const auto frame = m_kind == Kind::M5Stick ? M5StickFrame(q) : Mpu6050Frame(q);
    Write(frame.data(), frame.size());
    ++m_framesSent;
}

void GyroEmulator::SendRaw(const std::vector<std::uint8_t>& bytes) {
    Write(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> GyroEmulator::M5StickFrame(const Quaternion& q) {
    // The unused middle carries a filler that never looks like a header.
    std::vector<std::uint8_t> f(kM5StickFrameSize, 0x55);
    // Header bytes 0x01 0x00, then w, x, y, z as little-endian floats at offsets 32, 36, 40 and
    // 44.
    f[0] = 0x01;
    f[1] = 0x00;
    PutFloat(f, 32, q.w);
    PutFloat(f, 36, q.x);
    PutFloat(f, 40, q.y);
    PutFloat(f, 44, q.z);
    return f;
}

std::uint16_t GyroEmulator::Mpu6050Encode(float v) {
    // Example: 0.5 gives 8192 (0x2000), and -1.0 gives -16384, stored as 0xC000 through the int16
    // conversion.
    const long raw = std::lround(static_cast<double>(v) * 16384.0);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
}

std::vector<std::uint8_t> GyroEmulator::Mpu6050Frame(const Quaternion& q) {
    // Fourteen bytes: "$", 0x02, four 16-bit components, two zero bytes, CR LF.
    std::vector<std::uint8_t> f = {'$', 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, '\r', '\n'};
    const float v[4] = {q.w, q.x, q.y, q.z};
    for (int i = 0; i < 4; ++i) {
        const std::uint16_t u = Mpu6050Encode(v[i]);
        // High byte first, so the components are big-endian.
        f[2 + 2 * i] = static_cast<std::uint8_t>(u >> 8);
        f[3 + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    }
    return f;
}

std::size_t GyroEmulator::FrameSize() const {
    return m_kind == Kind::M5Stick ? kM5StickFrameSize : kMpu6050FrameSize;
}

std::vector<std::uint8_t> GyroEmulator::Frame() const {
    std::lock_guard lock(m_mutex);
    return m_kind == Kind::M5Stick ? M5StickFrame(m_pose) : Mpu6050Frame(m_pose);
}

void GyroEmulator::Write(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    // A device does not wait for a reader that has gone: what does not fit is lost.
    while (size > 0) {
        const ssize_t w = ::write(m_peerFd, data, size);
        // On a full non-blocking buffer or an error, the rest of the data is dropped.
        if (w <= 0)
            return;
        data += w;
        size -= static_cast<std::size_t>(w);
    }
}

void GyroEmulator::HandleInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (m_kind == Kind::Mpu6050) {
            // Every handshake byte is counted, but only the first one arms m_restart.
            if (b == kMpu6050Handshake) {
                ++m_handshakes;
                if (!m_started.exchange(true))
                    m_restart = true;
            }
            continue;
        }
        // m_commandMatch carries a partial match across reads. On a mismatch, the byte may itself
        // begin a new command.
        if (b == kM5StickStartCommand[m_commandMatch]) {
            if (++m_commandMatch == kM5StickStartCommand.size()) {
                m_commandMatch = 0;
                ++m_startCommands;
                m_started = true;
                m_restart = true;
            }
        } else {
            m_commandMatch = b == kM5StickStartCommand[0] ? 1 : 0;
        }
    }
}

void GyroEmulator::Run() {
    // A fixed seed makes the garbage the same on every run.
    std::mt19937 random(12345);
    auto next = Clock::now();
    const auto period = std::chrono::milliseconds(10);
    // The bytes a frame starts with; the garbage never holds them one after the other.
    const std::uint8_t head0 = m_kind == Kind::M5Stick ? 0x01 : '$';
    const std::uint8_t head1 = m_kind == Kind::M5Stick ? 0x00 : 0x02;
    std::uint8_t lastJunk = 0;
    while (!m_quit) {
        ++m_passes;
        const int waitMs = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
        pollfd p{m_peerFd, POLLIN, 0};
        // The poll is capped at 20 ms so m_quit is checked often even when no input arrives.
        if (::poll(&p, 1, std::min(waitMs, 20)) > 0 && (p.revents & POLLIN)) {
            std::uint8_t in[256];
            const ssize_t r = ::read(m_peerFd, in, sizeof in);
            if (r > 0)
                HandleInput(in, static_cast<std::size_t>(r));
        }
        // Input that arrives before the tick wakes the loop without sending anything.
        if (Clock::now() < next)
            continue;
        next += period;
        // More than five periods behind, the schedule is restarted instead of catching up with a
        // burst.
        if (Clock::now() > next + 5 * period)
            next = Clock::now() + period;  // fell far behind (a busy machine): no burst
        // m_passes has already advanced, so SetStreaming returns even while nothing is sent.
        if (!m_started || !m_streaming)
            continue;
        if (SendingGarbage()) {
            std::vector<std::uint8_t> junk(FrameSize());
            for (auto& b : junk) {
                // A byte is redrawn whenever it would follow head0 with head1. lastJunk carries
                // over between chunks, so the pair cannot form across a chunk boundary either.
                do
                    b = static_cast<std::uint8_t>(random());
                while (lastJunk == head0 && b == head1);
                lastJunk = b;
            }
            Write(junk.data(), junk.size());
            continue;
        }
        const std::vector<std::uint8_t> frame = Frame();
        std::size_t offset = 0;
        // The restart is consumed only by a real frame, not by garbage, and an offset past the
        // frame's size sends nothing that pass.
        if (m_restart.exchange(false)) {
            std::lock_guard lock(m_mutex);
            offset = std::min(m_startOffset, frame.size());
        }
        Write(frame.data() + offset, frame.size() - offset);
        ++m_framesSent;
    }
}
