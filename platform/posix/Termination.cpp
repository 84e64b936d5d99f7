/*
 * Turns termination signals into a callback on the Qt event loop. The handler only writes a byte
 * to a socket pair; a notifier on the other end empties it and calls the request. The pair is
 * global because a signal handler receives no context, so one TerminationRequests can be in use at
 * a time.
 */
#include "platform/Termination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

constexpr int kRequests[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};

void writeToLoop(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void handleRequests(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kRequests) {
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace

struct TerminationRequests::Watch {
    std::unique_ptr<QSocketNotifier> notifier;
};

// A signal always comes through the event loop: nothing is left to finish.
TerminationRequests::TerminationRequests(QObject& context, std::function<void()> request,
                                         std::function<void()>)
    : m_watch(std::make_unique<Watch>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        return;
    }
    m_watch->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_watch->notifier.get(), &QSocketNotifier::activated, &context,
                     [request = std::move(request)] {
                         char buffer[16];
                         // Emptied before the request runs, so signals that piled up make one call
                         // and a later one wakes the notifier anew.
                         while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
                         }
                         request();
                     });
    // Last, once the pair and its notifier exist for the handler to reach.
    handleRequests(writeToLoop);
}

TerminationRequests::~TerminationRequests() {
    // The order matters: first no new signal may write to the pair, then the notifier lets go of
    // its descriptor, and only then are both ends closed.
    ignoreTerminationRequests();
    m_watch->notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void ignoreTerminationRequests() {
    handleRequests(SIG_IGN);
}

}  // namespace platform
