#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The real QOB_Server headless (offscreen), as a service runs it, on TCP port 6000 of
// 127.0.0.1, and a cleaner's connection to it reduced to bytes.
namespace headless {

// A cleaner's connection reduced to bytes, from the loopback address `from` (any of
// 127.0.0.0/8); -1 when none came about within the time.
inline int connectToServer(int ms = 1000, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (from != nullptr) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &own.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    socklen_t size = sizeof error;
    pollfd wait{fd, POLLOUT, 0};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || ::poll(&wait, 1, ms) != 1 ||
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one report and waits for the answer; empty when none came.
inline QByteArray report(int fd, const QByteArray& line, int ms) {
    const QByteArray bytes = line + "\r\n";
    ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (!answer.endsWith("\r\n") && waited.elapsed() < ms) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, n);
    }
    return answer;
}

// Whether a connection comes about within the time.
inline bool listensWithin(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (const int fd = connectToServer(); fd >= 0) {
            ::close(fd);
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// Reports as a cleaner does: each line waits for its answer; after a line that gets none
// the next goes on a new connection.
class OneByOne {
public:
    OneByOne() = default;
    ~OneByOne() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OneByOne(const OneByOne&) = delete;
    OneByOne& operator=(const OneByOne&) = delete;

    // Whether the line was answered "OK".
    bool report(const QByteArray& line, int ms) {
        m_fd = m_fd >= 0 ? m_fd : connectToServer();
        if (m_fd >= 0 && headless::report(m_fd, line, ms) == "OK\r\n") {
            return true;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    }

private:
    int m_fd = -1;
};

class HeadlessServer : public ::testing::Test {
protected:
    ~HeadlessServer() override {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Starts QOB_Server from a folder of its own, through `wrapper` when one is given;
    // returns once it listens, unless told not to wait for that.
    void startServer(const QStringList& wrapper = {},
                     QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels,
                     bool waitForListening = true) {
        const QString program = m_dir.filePath(QStringLiteral("QOB_Server"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QOB_SERVER_BINARY), program));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList arguments;
        if (m_serviceSwitch) {
            // The switch alone makes it headless: no display, nothing said of the platform.
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
                environment.remove(QString::fromLatin1(name));
            }
            arguments << QStringLiteral("--service");
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_server.setProcessEnvironment(environment);
        m_server.setWorkingDirectory(m_dir.path());
        m_server.setProcessChannelMode(channels);
        if (wrapper.isEmpty()) {
            m_server.start(program, arguments);
        } else {
            m_server.start(wrapper.first(), wrapper.mid(1) << program << arguments);
        }
        ASSERT_TRUE(m_server.waitForStarted());
        if (waitForListening && !listensWithin(10000)) {
            FAIL() << "the server does not listen";
        }
    }

    // One report on a connection of its own, answered "OK", then SIGTERM, which the server
    // ends on through its teardown (status 0) with the line in its log.
    void reportOnceAndTerminate(const QByteArray& line) {
        const int fd = connectToServer();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(report(fd, line, 5000), QByteArray("OK\r\n"));
        ::close(fd);
        m_server.terminate();
        ASSERT_TRUE(m_server.waitForFinished(10000));
        EXPECT_EQ(m_server.exitCode(), 0);
        EXPECT_TRUE(logFile().contains(line + "\r\n"));
    }

    QByteArray logFile() const {
        return readTestFile(m_dir.filePath(QStringLiteral("QOB_Logfile.D00")));
    }

    // Started with "--service" instead of QT_QPA_PLATFORM=offscreen.
    bool m_serviceSwitch = false;
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QProcess m_server;
    QByteArray m_output;
};

}  // namespace headless
