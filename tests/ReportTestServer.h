#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ReportLine.h"
#include "platform/Sockets.h"

// A report server for tests (in a network of their own): it takes one connection at a
// time, records every line and answers as the test tells it.
class ReportTestServer {
public:
    // Partial: "O", then the connection closed; Flood: megabytes without a line end;
    // TwiceThenClose: two answers, then the connection closed; Late: "OK" after lateMs.
    enum class Answer {
        Ok,
        Lowercase,
        LfOnly,
        TooLong,
        Partial,
        Flood,
        TwiceThenClose,
        Silent,
        Late,
        Close
    };

    explicit ReportTestServer(std::uint16_t port = 6000)
        : m_listener(platform::net::tcpSocket(true)),
          m_bound(platform::net::listenOn(m_listener, port, 15)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~ReportTestServer() {
        m_stop = true;
        m_thread.join();
        platform::net::close(m_listener);
    }
    ReportTestServer(const ReportTestServer&) = delete;
    ReportTestServer& operator=(const ReportTestServer&) = delete;

    bool bound() const { return m_bound; }
    std::atomic<Answer> answer{Answer::Ok};
    // An "OK" sent as soon as a connection comes, before any line.
    std::atomic<bool> answerFirst{false};
    std::atomic<int> lateMs{3000};
    // Closes the connection it serves now, as a server switched offline does.
    void dropConnection() { m_drop = true; }

    QList<QByteArray> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The connections it served that have ended.
    int hangUps() const { return m_hangUps; }
    // Waits until `count` connections it served have ended.
    bool waitForHangUp(int count = 1, int ms = 3000) const {
        for (int waited = 0; waited < ms; waited += 10) {
            if (m_hangUps >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void serve() {
        while (!m_stop) {
            if (!readable(m_listener)) {
                continue;
            }
            const platform::net::Socket client = platform::net::accept(m_listener);
            if (client != platform::net::kNoSocket) {
                serveConnection(client);
                platform::net::close(client);
                ++m_hangUps;
            }
        }
    }

    static bool readable(platform::net::Socket socket) {
        platform::net::Wait wait{socket, platform::net::kReadable};
        return platform::net::poll(&wait, 1, 20) > 0;
    }
    static bool send(platform::net::Socket client, const QByteArray& bytes) {
        return platform::net::send(client, bytes.constData(), bytes.size()) == bytes.size();
    }
    // Megabytes in pieces, each once the peer has room: a peer that has closed ends it at
    // once (a send of everything in one call may wait long for that under Wine).
    static bool flood(platform::net::Socket client) {
        const QByteArray piece(16 << 10, 'O');
        for (qsizetype sent = 0; sent < (4 << 20); sent += piece.size()) {
            platform::net::Wait wait{client, platform::net::kWritable};
            if (platform::net::poll(&wait, 1, 2000) <= 0 || !send(client, piece)) {
                return false;
            }
        }
        return true;
    }

    void serveConnection(platform::net::Socket client) {
        LineBuffer input;
        if (answerFirst) {
            send(client, "OK\r\n");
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
            if (!readable(client)) {
                continue;
            }
            char buffer[4096];
            const qint64 n = platform::net::receive(client, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            input.append(buffer, n);
        }
        m_drop = false;
    }

    bool respond(platform::net::Socket client) {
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
                send(client, "O");
                return false;
            case Answer::Flood:
                return flood(client);
            case Answer::TwiceThenClose:
                send(client, "OK\r\nOK\r\n");
                return false;
            case Answer::Silent:
                return true;
            case Answer::Late:
                std::this_thread::sleep_for(std::chrono::milliseconds(lateMs.load()));
                bytes = "OK\r\n";
                break;
            case Answer::Close:
                return false;
        }
        return send(client, bytes);
    }

    platform::net::Socket m_listener;
    bool m_bound;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_hangUps{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
    std::thread m_thread;
};
