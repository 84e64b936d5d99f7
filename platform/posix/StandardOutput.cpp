#include "platform/StandardOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

qint64 writeStandardOutput(const QByteArray& bytes, int waitMs) {
    // A reader that has gone makes a write fail instead of ending the program.
    static const bool quietPipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)quietPipe;
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&room, 1, waitMs) <= 0) {
        return 0;
    }
    const ssize_t written =
        ::write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (written < 0) {
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    }
    return written;
}

}  // namespace platform
