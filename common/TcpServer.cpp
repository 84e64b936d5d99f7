#include "TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "Failure.h"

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
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        ::listen(listener, ListenQueue) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        throw Failure(
            QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    m_listener = listener;
    m_stopping = false;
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
            ::shutdown(client.fd, SHUT_RDWR);
        }
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    m_acceptor.join();
    for (Client& client : m_clients) {
        client.thread.join();
        ::close(client.fd);
    }
    m_clients.clear();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listener = -1;
    m_wake[0] = m_wake[1] = -1;
}

void TcpServer::acceptLoop() {
    for (;;) {
        pollfd wait[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(wait, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (wait[1].revents != 0) {
            return;
        }
        if (wait[0].revents == 0) {
            continue;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(m_mutex);
        reapFinished();
        if (m_stopping) {
            ::close(fd);
            return;
        }
        Client& client = m_clients.emplace_back();
        client.fd = fd;
        client.thread = std::thread([this, &client] { serve(client); });
    }
}

void TcpServer::serve(Client& client) {
    TcpConnection connection(client.fd);
    try {
        if (OnConnect) {
            OnConnect();
        }
        for (;;) {
            OnExecute(connection);
        }
    } catch (...) {
        // A closed or broken connection, or a line too long: this connection ends here.
    }
    try {
        if (OnDisconnect) {
            OnDisconnect();
        }
    } catch (...) {
    }
    ::shutdown(client.fd, SHUT_RDWR);
    client.done = true;
}

// Connections that have ended give back their thread and socket; called with the lock.
void TcpServer::reapFinished() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done) {
            it->thread.join();
            ::close(it->fd);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}
