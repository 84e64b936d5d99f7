#include "common/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>

#include "common/Failure.h"
#include "platform/Platform.h"

namespace {

[[noreturn]] void failWithErrno(int error) {
    throw Failure(platform::current().errorText(error));
}

in_addr resolve(const QString& host) {
    in_addr address{};
    const QByteArray name = host.toUtf8();
    if (inet_pton(AF_INET, name.constData(), &address) == 1) {
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        throw Failure(QStringLiteral("Host %1 nicht gefunden: %2")
                          .arg(host, QString::fromLocal8Bit(gai_strerror(error))));
    }
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

}  // namespace

TcpClient::~TcpClient() {
    closeSocket();
}

// Bytes still buffered after a failure are no line to wait for; kept, they would make
// the connection look alive to the watch.
void TcpClient::closeAfterFailure() {
    closeSocket();
    m_input = LineBuffer();
}

void TcpClient::closeSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TcpClient::Connect() {
    if (Host.isEmpty()) {
        throw Failure(QStringLiteral("Kein Host angegeben"));
    }
    Close();
    try {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        address.sin_addr = resolve(Host);

        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            failWithErrno(errno);
        }
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS) {
                failWithErrno(errno);
            }
            pollfd wait{m_fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, ConnectTimeout);
            if (ready == 0) {
                failWithErrno(ETIMEDOUT);
            }
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (ready < 0 || error != 0) {
                failWithErrno(ready < 0 ? errno : error);
            }
        }
        // Each report is one small line that waits for its answer: send it at once.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connection = true;
        if (OnConnected) {
            OnConnected();
        }
    } catch (...) {
        Close();
        throw;
    }
}

bool TcpClient::Connected() {
    if (m_fd >= 0) {
        const bool open = fillBuffer(0);
        if (!open) {
            closeSocket();
        }
    }
    return m_fd >= 0;
}

void TcpClient::Disconnect() {
    const bool wasOpen = m_connection;
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
    }
    Close();
    if (wasOpen && OnDisconnected) {
        OnDisconnected();
    }
}

void TcpClient::Close() {
    closeSocket();
    m_connection = false;
    m_input = LineBuffer();
}

void TcpClient::WriteLn(const QString& line) {
    if (m_fd < 0) {
        throw Failure(QStringLiteral("Keine Verbindung zum Server"));
    }
    const QByteArray bytes = encodeLine(line);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{m_fd, POLLOUT, 0};
            if (::poll(&wait, 1, ReadTimeout) > 0) {
                continue;
            }
            errno = ETIMEDOUT;
        } else if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        closeAfterFailure();
        failWithErrno(error);
    }
}

QString TcpClient::ReadLn() {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QByteArray line;
        switch (m_input.takeLine(line)) {
            case LineBuffer::Status::Line:
                return decodeLine(line);
            case LineBuffer::Status::TooLong:
                closeAfterFailure();
                throw Failure(QStringLiteral("Maximale Zeilenlänge überschritten"));
            case LineBuffer::Status::NeedMore:
                break;
        }
        if (m_fd < 0) {
            // What is left is part of a line that will never end.
            m_input = LineBuffer();
            throw Failure(QStringLiteral("Verbindung vom Server geschlossen"));
        }
        const qint64 left = ReadTimeout - waited.elapsed();
        if (left <= 0) {
            // A server that takes a line and never answers must not hold the program.
            closeAfterFailure();
            throw Failure(QStringLiteral("Keine Antwort vom Server"));
        }
        if (!fillBuffer(static_cast<int>(left))) {
            closeSocket();
        }
    }
}

// Reads what has arrived, waiting at most timeoutMs for the first byte. Returns false
// when the server has closed the connection.
bool TcpClient::fillBuffer(int timeoutMs) {
    pollfd wait{m_fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        failWithErrno(errno);
    }
    if (ready <= 0) {
        return true;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_input.append(buffer, n);
            // More than a line can hold is enough to go on with; the rest waits in the
            // socket, so a server that never ends its line cannot fill our memory.
            if (m_input.size() > 2 * kMaxLineLength) {
                return true;
            }
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        closeAfterFailure();
        failWithErrno(error);
    }
}
