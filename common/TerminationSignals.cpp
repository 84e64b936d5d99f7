#include "common/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <utility>

namespace {

int g_pipe[2] = {-1, -1};

void writeToLoop(int) {
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; the GUI thread does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (m_onSignal) {
            m_onSignal();
            return;
        }
        m_pending = true;
        if (m_whileStarting) {
            m_whileStarting();
        }
    });
    struct sigaction action {};
    action.sa_handler = writeToLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &action, nullptr);
    }
}

void TerminationSignals::onSignal(std::function<void()> handler) {
    m_onSignal = std::move(handler);
    if (std::exchange(m_pending, false)) {
        QMetaObject::invokeMethod(
            this, [this] { m_onSignal(); }, Qt::QueuedConnection);
    }
}

TerminationSignals::~TerminationSignals() {
    // The program is on its way out and its teardown is still to come: a late signal
    // must not cut it short.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &action, nullptr);
    }
    delete m_notifier;
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}
