#include "common/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/Failure.h"

namespace {

class ConnectionEnded : public std::exception {};

}  // namespace

QByteArray TcpConnection::ReadLn() {
    for (;;) {
        QByteArray line;
        switch (m_input.takeLine(line)) {
            case LineBuffer::Status::Line:
                return line;
            case LineBuffer::Status::TooLong:
                throw ConnectionEnded();
            case LineBuffer::Status::NeedMore:
                break;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ConnectionEnded();
        }
        m_input.append(buffer, n);
    }
}

void TcpConnection::WriteLn(const QByteArray& line) {
    const QByteArray bytes = line + "\r\n";
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ConnectionEnded();
        }
        sent += n;
    }
}

TcpServer::~TcpServer() {
    Stop();
}

void TcpServer::Start() {
    if (m_listener >= 0) {
        return;
    }
    // Non-blocking, so that taking every waiting connection stops when there is none.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    // A port left in TIME_WAIT by the last run may be bound again; a port another program
    // listens on may not.
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, ListenQueue) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        throw Failure(
            QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    m_listener = listener;
    m_maxConnections = connectionsWithinLimit();
    m_stopping = false;
    m_refusing = false;
    takeReserve();
    m_acceptor = std::thread([this] { acceptLoop(); });
}

void TcpServer::Stop() {
    if (m_listener < 0) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Wakes every connection thread out of its read.
        for (Client& client : m_clients) {
            if (client.fd >= 0) {
                ::shutdown(client.fd, SHUT_RDWR);
            }
        }
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    m_acceptor.join();
    for (Client& client : m_clients) {
        client.thread.join();
    }
    m_clients.clear();
    for (int* fd : {&m_listener, &m_wake[0], &m_wake[1], &m_reserve}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

int TcpServer::connectionsWithinLimit() {
    // Descriptors are kept back for everything else the process opens (its files, the
    // display, a thread's wake-up pipe): running out of them ends a program in places it
    // cannot guard, deep in the libraries it uses.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    const auto descriptors = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    return std::max(1, descriptors - 64 - descriptors / 16);
}

bool TcpServer::takeReserve() {
    if (m_reserve < 0) {
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return m_reserve >= 0;
}

void TcpServer::refuse(int error) {
    if (!std::exchange(m_refusing, true) && OnRefused) {
        OnRefused(error);
    }
}

void TcpServer::acceptLoop() {
    // After a refusal the listener is left alone for a moment, so that a shortage does not
    // turn into a loop that takes a whole core.
    int pause = -1;
    for (;;) {
        pollfd wait[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(pause < 0 ? wait : wait + 1, pause < 0 ? 2 : 1, pause);
        pause = -1;
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (wait[1].revents != 0) {
            char bytes[64];
            [[maybe_unused]] const ssize_t got = ::read(m_wake[0], bytes, sizeof bytes);
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            reapFinished();
            continue;
        }
        if (wait[0].revents == 0) {
            continue;
        }
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // Every waiting connection is taken and closed at once with the reserve
            // descriptor, so that its peer hears "no" instead of waiting in the queue.
            const int error = errno;
            while (m_reserve >= 0) {
                ::close(std::exchange(m_reserve, -1));
                const int refused = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0) {
                    ::close(refused);
                }
                if (!takeReserve() || refused < 0) {
                    break;
                }
            }
            errno = error;
        }
        // Without its reserve the next shortage would spin again: it comes first.
        if (fd >= 0 && !takeReserve()) {
            ::close(fd);
            fd = -1;
            errno = EMFILE;
        }
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                refuse(errno);
                pause = 100;
            }
            takeReserve();
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        reapFinished();
        if (static_cast<int>(m_clients.size()) >= m_maxConnections) {
            ::close(fd);
            refuse(EMFILE);
            continue;
        }
        Client& client = m_clients.emplace_back();
        client.fd = fd;
        try {
            client.thread = std::thread([this, &client] { serve(client); });
            m_refusing = false;
        } catch (const std::system_error& error) {
            // No thread for this connection: it alone is refused.
            ::close(fd);
            m_clients.pop_back();
            refuse(error.code().value());
            pause = 100;
        }
    }
}

void TcpServer::serve(Client& client) {
    TcpConnection connection(client.fd, m_stopping);
    try {
        for (;;) {
            OnExecute(connection);
        }
    } catch (...) {
        // A closed or broken connection, or a line too long: this connection ends here.
    }
    std::lock_guard lock(m_mutex);
    // The socket goes back now, the thread as soon as the accepting thread wakes.
    ::close(std::exchange(client.fd, -1));
    client.done = true;
    const char byte = 2;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

// Connections that have ended give back their thread; called with the lock.
void TcpServer::reapFinished() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done) {
            it->thread.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}
