#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/ReportLine.h"
#include "platform/Sockets.h"

// One accepted connection, served on a thread of its own.
class TcpConnection {
public:
    TcpConnection(platform::net::Socket socket, std::uint64_t id, const std::atomic<bool>& stopping)
        : m_socket(socket), m_id(id), m_stopping(stopping) {}
    // The next line; fails when the connection closes or breaks, or when a line is longer
    // than the limit. Waits without a time limit.
    QByteArray ReadLn();
    void WriteLn(const QByteArray& line);
    // True once the server is being stopped: a connection that waits for anything must
    // give up then.
    bool Stopping() const { return m_stopping; }
    // Unique among the connections of one server's life.
    std::uint64_t Id() const { return m_id; }
    // Dotted; empty when the system cannot tell it.
    QString PeerAddress() const { return platform::net::peerAddress(m_socket); }

private:
    platform::net::Socket m_socket;
    std::uint64_t m_id;
    const std::atomic<bool>& m_stopping;
    LineBuffer m_input;
};

// A TCP server on one IPv4 binding: a thread that accepts, and a thread per connection
// that runs OnExecute again and again until it fails. Any failure ends that connection
// quietly; the others go on. A connection that ends gives its socket and thread back at
// once. Connections are capped well below the process's descriptor limit; beyond the cap,
// or when the process runs out of descriptors or threads, new connections are accepted
// and closed at once, so that the listener neither spins nor wedges, and served again as
// soon as there is room.
class TcpServer {
public:
    TcpServer() = default;
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    std::uint16_t Port = 0;  // all local IPv4 addresses
    int ListenQueue = 15;
    // Called on the connection's own thread: OnConnect once when it starts, OnExecute
    // again and again, OnDisconnect once when it has ended, whatever ended it. A failure
    // of OnConnect ends the connection; one of OnDisconnect is dropped.
    std::function<void(TcpConnection&)> OnConnect;
    std::function<void(TcpConnection&)> OnExecute;
    std::function<void(TcpConnection&)> OnDisconnect;
    // Called on the accepting thread with the peer's address (dotted; empty when the
    // system cannot tell it) before anything is read: false, or a failure, closes the
    // connection at once.
    std::function<bool(const QString& address)> OnAccept;
    // Called on the accepting thread, once when connections start being refused for want
    // of descriptors or threads (with the error), and not again until one is served.
    std::function<void(int error)> OnRefused;

    // Fails with "Could not bind socket. Address and port are already in use." when the
    // port is taken. Starting a running server does nothing.
    void Start();
    // Closes every connection and returns when every thread has ended. Stopping a stopped
    // server does nothing.
    void Stop();

private:
    // std::list: a connection's thread holds a reference to its entry, which must not
    // move while others come and go.
    struct Client {
        platform::net::Socket socket = platform::net::kNoSocket;
        std::thread thread;
        bool done = false;
    };
    void acceptLoop();
    platform::net::Socket acceptConnection(int& pause);
    bool admitted(platform::net::Socket socket);
    bool startServing(platform::net::Socket socket, int& pause);
    void serve(Client& client);
    void reapFinished();
    void refuse(int error);
    // Opens the reserve descriptor unless it is open; false when even that fails.
    bool takeReserve();

    platform::net::Socket m_listener = platform::net::kNoSocket;
    platform::net::Wake m_wake;
    std::intptr_t m_reserve = -1;
    bool m_refusing = false;
    int m_maxConnections = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<Client> m_clients;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_nextId{1};
};
