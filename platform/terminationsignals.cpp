// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminationsignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {
// The write end for the handler: only async-signal-safe calls may use it.
std::atomic<int> g_terminationWriteFd{-1};  // set and cleared by the owner's thread

// Both signals share one handler and one pipe; the byte written is the signal number.
constexpr int kCaughtSignals[] = {SIGTERM, SIGHUP};

void OnTerminationSignal(int signal) {
    // errno is saved and restored because write in the handler can change it under the interrupted
    // code.
    const int saved = errno;
    const int fd = g_terminationWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // The pipe is nonblocking, so when it is full the byte is dropped instead of the handler
        // blocking; the result is ignored since the handler can do nothing with it.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}
}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // When pipe2 fails, m_pipe stays -1: no handler is installed, Requested is never emitted, and
    // the destructor does nothing.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The write end is published before sigaction, so a signal arriving right after installation
    // already finds the pipe.
    g_terminationWriteFd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted elsewhere in the process resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kCaughtSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (m_pipe[0] < 0)
        return;
    // A later instance has taken the signals over: they stay with it.
    int mine = m_pipe[1];
    // Only the instance whose write end is still published clears it and restores the defaults.
    if (g_terminationWriteFd.compare_exchange_strong(mine, -1)) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : kCaughtSignals)
            ::sigaction(signal, &action, nullptr);
    }
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::OnReadable() {
    unsigned char byte = 0;
    // Reads until the nonblocking pipe is empty, since one wake-up may follow several signals;
    // each byte gives one Requested.
    while (::read(m_pipe[0], &byte, 1) == 1)
        emit Requested(byte);
}
