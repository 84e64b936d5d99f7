#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ReportLine.h"

// A report server for tests on 127.0.0.1: it takes one connection at a time, records
// every line and answers as the test tells it.
class ReportTestServer {
public:
    // Partial: "O", then the connection closed; Flood: megabytes without a line end;
    // TwiceThenClose: two answers, then the connection closed.
    enum class Answer {
        Ok,
        Lowercase,
        LfOnly,
        TooLong,
        Partial,
        Flood,
        TwiceThenClose,
        Silent,
        Close
    };

    explicit ReportTestServer(std::uint16_t port = 6000) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_listener, 15) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~ReportTestServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    ReportTestServer(const ReportTestServer&) = delete;
    ReportTestServer& operator=(const ReportTestServer&) = delete;

    bool bound() const { return m_bound; }
    std::atomic<Answer> answer{Answer::Ok};
    // An "OK" sent as soon as a connection comes, before any line.
    std::atomic<bool> answerFirst{false};
    // Closes the connection it serves now, as a server switched offline does.
    void dropConnection() { m_drop = true; }

    QList<QByteArray> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Waits until the connection the server served has ended.
    bool waitForHangUp(int ms = 3000) const {
        for (int waited = 0; waited < ms; waited += 10) {
            if (m_hangUps > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serveConnection(client);
                ::close(client);
                ++m_hangUps;
            }
        }
    }

    void serveConnection(int client) {
        LineBuffer input;
        if (answerFirst) {
            ::send(client, "OK\r\n", 4, MSG_NOSIGNAL);
        }
        while (!m_stop && !m_drop) {
            QByteArray line;
            if (input.takeLine(line) == LineBuffer::Status::Line) {
                {
                    std::lock_guard lock(m_mutex);
                    m_lines.append(line);
                }
                if (!respond(client)) {
                    return;
                }
                continue;
            }
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            input.append(buffer, n);
        }
        m_drop = false;
    }

    bool respond(int client) {
        QByteArray bytes;
        switch (answer.load()) {
            case Answer::Ok:
                bytes = "OK\r\n";
                break;
            case Answer::Lowercase:
                bytes = "ok\r\n";
                break;
            case Answer::LfOnly:
                bytes = "OK\n";
                break;
            case Answer::TooLong:
                bytes = QByteArray(kMaxLineLength + 1, 'O') + "\r\n";
                break;
            case Answer::Partial:
                ::send(client, "O", 1, MSG_NOSIGNAL);
                return false;
            case Answer::Flood:
                bytes = QByteArray(4 << 20, 'O');
                break;
            case Answer::TwiceThenClose:
                ::send(client, "OK\r\nOK\r\n", 8, MSG_NOSIGNAL);
                return false;
            case Answer::Silent:
                return true;
            case Answer::Close:
                return false;
        }
        return ::send(client, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    }

    int m_listener = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_hangUps{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
    std::thread m_thread;
};
