// SPDX-License-Identifier: GPL-3.0-or-later
#include "headpose/comport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "headpose/sensorframes.h"
#include "platform/serialports.h"

namespace {
using Clock = std::chrono::steady_clock;

// Waiting reads and writes look at the stop request this often.
constexpr int kStopPollMs = 50;

// COM numbers run from 1, so slot 0 of m_ports is never used; the table is indexed only after this
// check, either here or through Handle.
bool InRange(int n) {
    return n >= 1 && n <= kMaxComNumber;
}

// Rounds down to whole milliseconds and never goes below 0, so 0.9 ms left already counts as
// expired and ends the caller's loop.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

// Close returns false without touching anything for a number that is not open, so every number can
// be tried.
ComPortTable::~ComPortTable() {
    for (int n = 1; n <= kMaxComNumber; ++n)
        Close(n);
}

// Takes no mutex, so IsOpen on the UI thread never waits behind an open or close in progress.
int ComPortTable::Handle(int n) const {
    if (!InRange(n) || !m_ports[n].open.load())
        return -1;
    return m_ports[n].fd.load();
}

// The mutex covers only the check and the open, so two callers cannot both open the same number.
// The Apply results are not passed on: 0 means the device was opened even if its line settings
// failed.
int ComPortTable::OpenComPort(int n) {
    if (!InRange(n))
        return 1;
    {
        std::lock_guard lock(m_mutex);
        Port& port = m_ports[n];
        if (port.open.load())
            return 2;
        const std::string path = ComDevicePath(n);
        // The descriptor stays non-blocking; Read and Write do their waiting in poll, bounded by
        // the stored time-outs.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return 3;
        // Not shared: no second program (nor a second reader) may read the same device.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return 3;
        }
        ::ioctl(fd, TIOCEXCL);
        // fd is stored before open becomes true, so a thread that sees open in Handle also finds
        // this descriptor.
        port.fd = fd;
        port.readTimeoutMs = 1000;
        port.writeTimeoutMs = 1000;
        port.open = true;
    }
    // The driver keeps its own queue sizes; the time-outs below bound every wait instead.
    ApplyLineSettings(n);
    ApplyReadTimeouts(n);
    ApplyWriteTimeouts(n);
    return 0;
}

int ComPortTable::ApplyLineSettings(int n) {
    const int fd = Handle(n);
    if (fd < 0)
        return 1;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return 2;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    // CSIZE is a multi-bit field and must be cleared before CS8 is set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // Binary frames: no parity checks, no XON/XOFF, no character translation or replacement.
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | PARMRK | ISTRIP | IXON | IXOFF | IXANY | IGNBRK |
                                          BRKINT | INLCR | IGNCR | ICRNL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    // VTIME counts tenths of a second: 10 is one second, the same as the 1000 ms time-outs.
    tio.c_cc[VTIME] = 10;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return 2;
    // Modem lines: DTR off, RTS on. A pseudo-terminal has none, which is no failure.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &dtr);
    ::ioctl(fd, TIOCMBIS, &rts);
    return 0;
}

int ComPortTable::ApplyReadTimeouts(int n) {
    if (Handle(n) < 0)
        return 1;
    // The value is only kept in the table. Read loads it once at the start of each call, so a
    // change takes effect from the next Read.
    m_ports[n].readTimeoutMs = 1000;
    return 0;
}

int ComPortTable::ApplyWriteTimeouts(int n) {
    if (Handle(n) < 0)
        return 1;
    m_ports[n].writeTimeoutMs = 1000;
    return 0;
}

bool ComPortTable::Close(int n) {
    if (!InRange(n))
        return false;
    std::lock_guard lock(m_mutex);
    Port& port = m_ports[n];
    if (!port.open.load())
        return false;
    // The descriptor becomes -1 before open is cleared. A Handle call between these two steps sees
    // open with fd -1, and callers treat that as closed.
    const int fd = port.fd.exchange(-1);
    port.open = false;
    // The exclusive mark outlives the descriptor on some terminals; the next opener needs it gone.
    ::ioctl(fd, TIOCNXCL);
    return ::close(fd) == 0;
}

bool ComPortTable::IsOpen(int n) const {
    return Handle(n) >= 0;
}

std::size_t ComPortTable::Read(int n, std::uint8_t* data, std::size_t size, const StopCheck& stop) {
    const int fd = Handle(n);
    if (fd < 0)
        return 0;
    // Polls in slices of at most kStopPollMs so that stop is checked at least every 50 ms. A
    // silent device with the 1000 ms time-out gets about 20 polls before the read returns short.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_ports[n].readTimeoutMs.load());
    std::size_t got = 0;
    while (got < size) {
        if (stop && stop())
            break;
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, std::min(left, kStopPollMs));
        // A poll failure other than an interrupt ends the read with whatever has arrived.
        if (ready < 0 && errno != EINTR)
            break;
        // A slice that timed out or was interrupted goes back to the stop and deadline checks.
        if (ready <= 0)
            continue;
        const ssize_t r = ::read(fd, data + got, size - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        // Poll can report the descriptor ready while the read still finds nothing; in that case it
        // simply retries.
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The device is gone (hang-up or I/O error): sit out the time-out like a silent device
        // instead of spinning on the error.
        WaitMs(RemainingMs(deadline), stop);
        break;
    }
    return got;
}

std::size_t ComPortTable::Write(int n, const std::uint8_t* data, std::size_t size) {
    const int fd = Handle(n);
    if (fd < 0)
        return 0;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(m_ports[n].writeTimeoutMs.load());
    std::size_t done = 0;
    while (done < size) {
        // Writes are tried first, and poll is used only when the driver queue takes nothing. This
        // wait has no stop check and can last the whole remaining time-out.
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            break;
        // A hang-up or error on the descriptor ends the write short.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
    }
    return done;
}

void ComPortTable::SendStartCommand(int n) {
    if (!IsOpen(n))
        return;
    // Each byte gets its own write time-out, so on a stalled port this can take up to one second
    // per byte.
    for (const std::uint8_t b : kM5StickStartCommand)
        Write(n, &b, 1);
}

void ComPortTable::PurgeInput(int n) {
    const int fd = Handle(n);
    if (fd >= 0)
        ::tcflush(fd, TCIFLUSH);
}

int ComPortTable::InputCount(int n) const {
    const int fd = Handle(n);
    int count = 0;
    // A failed query gives 0, the same as an empty queue.
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

bool WaitMs(int ms, const StopCheck& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (stop && stop())
            return true;
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        // A wait of 120 ms sleeps 50, 50 and then 20 ms. A wait of zero or less returns false at
        // once, unless stop is already true.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kStopPollMs)));
    }
}
