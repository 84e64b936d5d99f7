#include "common/TcpServer.h"

#include <system_error>
#include <utility>

#include "common/Failure.h"

namespace net = platform::net;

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
        const qint64 n = net::receive(m_socket, buffer, sizeof buffer);
        if (n < 0 && net::isInterrupted(net::lastError())) {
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
        const qint64 n = net::send(m_socket, bytes.constData() + sent, bytes.size() - sent);
        if (n < 0 && net::isInterrupted(net::lastError())) {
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
    if (m_listener != net::kNoSocket) {
        return;
    }
    // Non-blocking, so that taking every waiting connection stops when there is none.
    const net::Socket listener = net::tcpSocket(false);
    if (listener == net::kNoSocket || !net::listenOn(listener, Port, ListenQueue) ||
        !m_wake.open()) {
        net::close(listener);
        throw Failure(
            QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    m_listener = listener;
    m_maxConnections = net::connectionsWithinLimit();
    m_stopping = false;
    m_refusing = false;
    takeReserve();
    m_acceptor = std::thread([this] { acceptLoop(); });
}

void TcpServer::Stop() {
    if (m_listener == net::kNoSocket) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Wakes every connection thread out of its read.
        for (Client& client : m_clients) {
            if (client.socket != net::kNoSocket) {
                net::shutdownBoth(client.socket);
            }
        }
    }
    m_wake.notify();
    m_acceptor.join();
    for (Client& client : m_clients) {
        client.thread.join();
    }
    m_clients.clear();
    net::close(std::exchange(m_listener, net::kNoSocket));
    m_wake.close();
    net::closeReserve(std::exchange(m_reserve, -1));
}

bool TcpServer::takeReserve() {
    if (m_reserve < 0) {
        m_reserve = net::openReserve();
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
        net::Wait wait[2] = {{m_listener, net::kReadable}, {m_wake.socket(), net::kReadable}};
        const int ready = net::poll(pause < 0 ? wait : wait + 1, pause < 0 ? 2 : 1, pause);
        pause = -1;
        if (ready < 0 && !net::isInterrupted(net::lastError())) {
            return;
        }
        if (wait[1].ready != 0) {
            m_wake.drain();
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            reapFinished();
            continue;
        }
        if (wait[0].ready == 0) {
            continue;
        }
        const net::Socket socket = acceptConnection(pause);
        if (socket == net::kNoSocket) {
            continue;
        }
        if (!admitted(socket)) {
            net::close(socket);
        } else if (!startServing(socket, pause)) {
            return;
        }
    }
}

bool TcpServer::admitted(net::Socket socket) {
    try {
        return !OnAccept || OnAccept(net::peerAddress(socket));
    } catch (...) {
        return false;
    }
}

// The next waiting connection, or none after a refusal.
net::Socket TcpServer::acceptConnection(int& pause) {
    net::Socket socket = net::accept(m_listener);
    int error = socket == net::kNoSocket ? net::lastError() : 0;
    if (socket == net::kNoSocket && net::isOutOfDescriptors(error)) {
        // Every waiting connection is taken and closed at once with the reserve
        // descriptor, so that its peer hears "no" instead of waiting in the queue.
        while (m_reserve >= 0) {
            net::closeReserve(std::exchange(m_reserve, -1));
            const net::Socket refused = net::accept(m_listener);
            net::close(refused);
            if (!takeReserve() || refused == net::kNoSocket) {
                break;
            }
        }
    }
    // Without its reserve the next shortage would spin again: it comes first.
    if (socket != net::kNoSocket && !takeReserve()) {
        net::close(std::exchange(socket, net::kNoSocket));
        error = net::tooManyOpen;
    }
    if (socket == net::kNoSocket) {
        if (net::isShortage(error)) {
            refuse(error);
            pause = 100;
        }
        takeReserve();
        return net::kNoSocket;
    }
    net::sendAtOnce(socket);
    return socket;
}

// The connection on a thread of its own, unless there are too many or no thread can be
// had: then it alone is refused. False once the server stops.
bool TcpServer::startServing(net::Socket socket, int& pause) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        net::close(socket);
        return false;
    }
    reapFinished();
    if (static_cast<int>(m_clients.size()) >= m_maxConnections) {
        net::close(socket);
        refuse(net::tooManyOpen);
        return true;
    }
    Client& client = m_clients.emplace_back();
    client.socket = socket;
    try {
        client.thread = std::thread([this, &client] { serve(client); });
        m_refusing = false;
    } catch (const std::system_error& failure) {
        net::close(socket);
        m_clients.pop_back();
        refuse(failure.code().value());
        pause = 100;
    }
    return true;
}

void TcpServer::serve(Client& client) {
    TcpConnection connection(client.socket, m_nextId++, m_stopping);
    try {
        if (OnConnect) {
            OnConnect(connection);
        }
        for (;;) {
            OnExecute(connection);
        }
    } catch (...) {
        // A closed or broken connection, or a line too long: this connection ends here.
    }
    try {
        if (OnDisconnect) {
            OnDisconnect(connection);
        }
    } catch (...) {
        // Nobody is left to tell.
    }
    std::lock_guard lock(m_mutex);
    // The socket goes back now, the thread as soon as the accepting thread wakes.
    net::close(std::exchange(client.socket, net::kNoSocket));
    client.done = true;
    m_wake.notify();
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
