// SPDX-License-Identifier: MIT
#include "shell/gui/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo {

namespace {

int g_fds[2] = { -1, -1 }; // [0] written by the handler, [1] read by the loop

extern "C" void onSignal(int number)
{
    // The handler can interrupt code between a failed call and its look at errno, so write() must
    // not leave its own error there.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing to do when the pipe is full: the loop is already going to wake up.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent)
    , m_signals(signalNumbers)
{
    // A second instance keeps a null m_notifier, so isActive() is false and its destructor leaves
    // the first one's sockets and handlers alone.
    if (g_fds[0] != -1)
        return; // one watcher per process
    // Non-blocking matters at both ends: the handler must not hang on a full socket, and
    // readSignals() relies on read() failing once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignals);

    // Installed last, so a signal that arrives at once finds the sockets open.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : m_signals)
        ::sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    if (!m_notifier)
        return;
    // Default handling comes back before the sockets close; otherwise a late signal would write to
    // a closed or reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : m_signals)
        ::sigaction(number, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void SignalWatcher::readSignals()
{
    unsigned char buffer[16];
    for (;;) {
        const ssize_t count = ::read(g_fds[1], buffer, sizeof buffer);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit signalReceived(buffer[i]);
    }
}

} // namespace kivo
