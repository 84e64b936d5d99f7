#include "common/TcpClient.h"

#include <QElapsedTimer>
#include <algorithm>
#include <utility>

#include "common/Failure.h"
#include "platform/Platform.h"

namespace net = platform::net;

namespace {

[[noreturn]] void failWith(int error) {
    throw Failure(platform::current().errorText(error));
}

std::uint32_t resolve(const QString& host) {
    QString failure;
    if (const std::optional<std::uint32_t> address = net::resolve(host, failure)) {
        return *address;
    }
    throw Failure(QStringLiteral("Host %1 nicht gefunden: %2").arg(host, failure));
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
    net::close(std::exchange(m_socket, net::kNoSocket));
}

void TcpClient::Connect() {
    if (Host.isEmpty()) {
        throw Failure(QStringLiteral("Kein Host angegeben"));
    }
    Close();
    try {
        const std::uint32_t address = resolve(Host);
        m_socket = net::tcpSocket(false);
        if (m_socket == net::kNoSocket) {
            failWith(net::lastError());
        }
        if (const int refused = net::connect(m_socket, address, static_cast<std::uint16_t>(Port));
            refused != 0) {
            if (!net::isInProgress(refused)) {
                failWith(refused);
            }
            net::Wait writable{m_socket, net::kWritable};
            const int ready = wait(writable, ConnectTimeout);
            if (ready == 0) {
                failWith(net::timedOut);
            }
            const int error = ready < 0 ? net::lastError() : net::pendingError(m_socket);
            if (error != 0) {
                failWith(error);
            }
        }
        // Each report is one small line that waits for its answer: send it at once.
        net::sendAtOnce(m_socket);
    } catch (...) {
        Close();
        throw;
    }
}

bool TcpClient::Connected() {
    if (m_socket != net::kNoSocket) {
        const bool open = fillBuffer(0);
        if (!open) {
            closeSocket();
        }
    }
    return m_socket != net::kNoSocket;
}

void TcpClient::Disconnect() {
    if (m_socket != net::kNoSocket) {
        net::shutdownSending(m_socket);
    }
    Close();
}

void TcpClient::Close() {
    closeSocket();
    m_input = LineBuffer();
}

void TcpClient::WriteLn(const QString& line) {
    WriteBytes(encodeLine(line));
}

void TcpClient::WriteBytes(const QByteArray& bytes) {
    if (m_socket == net::kNoSocket) {
        throw Failure(QStringLiteral("Keine Verbindung zum Server"));
    }
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qint64 n = net::send(m_socket, bytes.constData() + sent, bytes.size() - sent);
        if (n >= 0) {
            sent += n;
            continue;
        }
        int error = net::lastError();
        if (net::isWouldBlock(error)) {
            net::Wait writable{m_socket, net::kWritable};
            if (wait(writable, ReadTimeout) > 0) {
                continue;
            }
            error = net::timedOut;
        } else if (net::isInterrupted(error)) {
            continue;
        }
        closeAfterFailure();
        failWith(error);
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
        if (m_socket == net::kNoSocket) {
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

// poll() in slices short enough to see a cancel in time.
int TcpClient::wait(net::Wait& wait, int timeoutMs) {
    constexpr int kSliceMs = 100;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (Cancel != nullptr && Cancel->load()) {
            closeAfterFailure();
            throw Failure(QStringLiteral("Abgebrochen"));
        }
        const qint64 left = timeoutMs - waited.elapsed();
        const int slice = Cancel == nullptr
                              ? static_cast<int>(std::max<qint64>(left, 0))
                              : static_cast<int>(std::clamp<qint64>(left, 0, kSliceMs));
        const int ready = net::poll(&wait, 1, slice);
        if (ready != 0 || slice == left || left <= 0) {
            return ready;
        }
    }
}

// Reads what has arrived, waiting at most timeoutMs for the first byte. Returns false
// when the server has closed the connection.
bool TcpClient::fillBuffer(int timeoutMs) {
    net::Wait readable{m_socket, net::kReadable};
    const int ready = wait(readable, timeoutMs);
    if (ready < 0) {
        if (const int error = net::lastError(); !net::isInterrupted(error)) {
            failWith(error);
        }
    }
    if (ready <= 0) {
        return true;
    }
    char buffer[4096];
    for (;;) {
        const qint64 n = net::receive(m_socket, buffer, sizeof buffer);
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
        const int error = net::lastError();
        if (net::isWouldBlock(error)) {
            return true;
        }
        if (net::isInterrupted(error)) {
            continue;
        }
        closeAfterFailure();
        failWith(error);
    }
}
