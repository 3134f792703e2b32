/*
 * Carries a signal from handler context to the event loop through a non-blocking socket pair. The
 * handler writes one byte to the descriptor in g_writeFd, and the notifier at the other end runs
 * readPending(). Setup publishes the descriptor before installing the handlers; teardown restores
 * the default actions before closing it.
 */
#include "platform/appframework/terminationsignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {

constexpr int kWatched[] = {SIGTERM, SIGINT};
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void onTerminationSignal(int signalNumber)
{
    // The handler can interrupt code that is about to check errno, so the write must not leave its
    // own value there.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (g_writeFd >= 0) {
        qWarning("termination signals are watched already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        qWarning("cannot watch termination signals: %s", std::strerror(errno));
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    // Set before the handlers go in, or a signal arriving in between would be swallowed without a
    // byte written.
    g_writeFd = m_fds[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kWatched)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals()
{
    // An instance turned away by the constructor has no notifier and must leave the active one's
    // handlers alone.
    if (m_notifier)
        restoreDefaults();
    if (m_fds[1] >= 0 && g_writeFd == m_fds[1])
        g_writeFd = -1;
    for (const int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignals::restoreDefaults()
{
    for (const int signalNumber : kWatched)
        ::signal(signalNumber, SIG_DFL);
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    // SIGINT followed by SIGTERM can be read here as {2, 15}, which emits received(2) once.
    const ssize_t count = ::read(m_fds[0], bytes, sizeof(bytes));
    if (count <= 0)
        return;
    restoreDefaults();
    // Several signals before we got here mean one quit.
    Q_EMIT received(int(bytes[0]));
}

} // namespace corvalen::platform
