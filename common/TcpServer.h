#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "ReportLine.h"

// One accepted connection, served on a thread of its own.
class TcpConnection {
public:
    explicit TcpConnection(int fd) : m_fd(fd) {}
    // The next line; fails when the connection closes or breaks, or when a line is longer
    // than the limit. Waits without a time limit.
    QByteArray ReadLn();
    void WriteLn(const QByteArray& line);

private:
    int m_fd;
    LineBuffer m_input;
};

// A TCP server on one IPv4 binding: a thread that accepts, and a thread per connection
// that runs OnExecute again and again until it fails. Any failure ends that connection
// quietly; the others go on.
class TcpServer {
public:
    TcpServer() = default;
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    std::uint16_t Port = 0;  // all local IPv4 addresses
    int ListenQueue = 15;
    // Called on the connection's own thread.
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(TcpConnection&)> OnExecute;

    // Fails with "Could not bind socket. Address and port are already in use." when the
    // port is taken. Starting a running server does nothing.
    void Start();
    // Closes every connection and returns when every thread has ended. Stopping a stopped
    // server does nothing.
    void Stop();
    bool Active() const { return m_listener >= 0; }

private:
    struct Client {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    void serve(Client& client);
    void reapFinished();

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<Client> m_clients;
    bool m_stopping = false;
};
