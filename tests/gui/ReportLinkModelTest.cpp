#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "client/ActivityLog.h"
#include "client/ServerLink.h"
#include "common/LogView.h"
#include "common/ReportLine.h"
#include "common/TimeStamp.h"
#include "platform/Sockets.h"
#include "platform/fake/FakePlatform.h"
#include "server/ResendFilter.h"

// The cleaner's link with its outbox, driven through random seeded sequences against a
// server double that behaves as servers do in the field: it answers at once or late, hangs
// (takes lines and does nothing, as a stopped server, until it runs again), loses the
// answer after keeping the line, closes before keeping it, or closes every connection at
// once. The user goes online and offline, the link's timers fire, the program is killed
// and started again, the session ends. The reference: every report made while the user
// wanted the cleaner online is in the server's log once, in the order made; after every
// step the log is the beginning of that list, and at the end, once the server answers
// again and the cleaner is online, all of it.
namespace {

namespace net = platform::net;

enum class Behaviour { Answer, Late, Hang, LoseAnswer, CloseFirst, Refuse };

// A server on port 6000 that keeps what its resend check lets through, as QOB_Server does,
// and otherwise does what the test tells it. A thread a connection.
class ServerDouble {
public:
    ServerDouble()
        : m_listener(net::tcpSocket(true)), m_bound(net::listenOn(m_listener, 6000, 64)) {
        m_accepting = std::thread([this] { accept(); });
    }
    ~ServerDouble() {
        m_stop = true;
        {
            const std::lock_guard lock(m_mutex);
            for (const net::Socket socket : m_open) {
                net::shutdownBoth(socket);
            }
        }
        m_accepting.join();
        for (std::thread& connection : m_connections) {
            connection.join();
        }
        net::close(m_listener);
    }
    bool bound() const { return m_bound; }
    std::atomic<Behaviour> behaviour{Behaviour::Answer};

    // The kept lines but the connections' "ONLINE".
    QList<QByteArray> reports() const {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    void accept() {
        while (!m_stop) {
            net::Wait wait{m_listener, net::kReadable};
            if (net::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            const net::Socket socket = net::accept(m_listener);
            if (socket == net::kNoSocket) {
                continue;
            }
            if (behaviour == Behaviour::Refuse) {
                net::close(socket);
                continue;
            }
            const std::lock_guard lock(m_mutex);
            m_open.push_back(socket);
            m_connections.emplace_back([this, socket, id = ++m_ids] { serve(socket, id); });
        }
    }

    void serve(net::Socket socket, std::uint64_t id) {
        ResendFilter::Connection connection{id, {}, nullptr, false};
        LineBuffer input;
        for (;;) {
            QByteArray line;
            if (input.takeLine(line) == LineBuffer::Status::Line) {
                if (!take(socket, connection, line)) {
                    break;
                }
                continue;
            }
            char buffer[4096];
            const qint64 n = net::receive(socket, buffer, sizeof buffer);
            if (n <= 0 || m_stop) {
                break;
            }
            input.append(buffer, n);
        }
        const std::lock_guard lock(m_mutex);
        m_open.remove(socket);
        net::close(socket);
    }

    // False when the connection is to end.
    bool take(net::Socket socket, ResendFilter::Connection& connection, const QByteArray& bytes) {
        // A hung server takes the line into the system and does nothing, until it runs.
        while (behaviour == Behaviour::Hang && !m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Behaviour now = behaviour;
        if (now == Behaviour::CloseFirst || now == Behaviour::Refuse) {
            return false;
        }
        const QString line = decodeLine(bytes);
        if (m_filter.keep(connection, line) && !line.endsWith(QStringLiteral(" ONLINE"))) {
            const std::lock_guard lock(m_mutex);
            m_reports.append(bytes);
        }
        if (now == Behaviour::LoseAnswer) {
            return false;
        }
        if (now == Behaviour::Late) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return net::send(socket, "OK\r\n", 4) == 4;
    }

    net::Socket m_listener;
    bool m_bound;
    std::atomic<bool> m_stop{false};
    ResendFilter m_filter;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_reports;
    std::list<net::Socket> m_open;
    std::uint64_t m_ids = 0;
    std::thread m_accepting;
    std::list<std::thread> m_connections;
};

// The cleaner's side: a log view, the activity log, the link, as the window makes them.
struct Cleaner {
    Cleaner()
        : log(view, QStringLiteral("QOB_Log.D00")), link(log, QStringLiteral("QOB_Outbox.D00")) {
        link.serverAddress = [] { return QStringLiteral("127.0.0.1"); };
        link.onConnected = [this] { link.connected(); };
        link.onDisconnected = [this] { link.disconnected(); };
        link.setPcName(QStringLiteral("PC"));
        link.setRetrySeconds(QStringLiteral("0"));
        link.setReadTimeout(150);
    }
    LogView view;
    ActivityLog log;
    ServerLink link;
};

class ReportLinkModelTest : public ::testing::Test {
protected:
    ReportLinkModelTest() {
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    ~ReportLinkModelTest() override { QDir::setCurrent(m_previous); }

    platform::FakePlatform m_system;
    QTemporaryDir m_dir;
    QString m_previous;
};

void runFor(int ms) {
    QTest::qWait(ms);
}

// One sequence; false with `why` filled when the link broke its promise.
bool runSequence(platform::FakePlatform& system, unsigned seed, std::string& trace,
                 std::string& why) {
    std::mt19937 random(seed);
    const auto pick = [&random](int upTo) {
        return std::uniform_int_distribution<int>(0, upTo)(random);
    };
    QFile::remove(QStringLiteral("QOB_Outbox.D00"));
    ServerDouble server;
    if (!server.bound()) {
        why = "port 6000 is taken";
        return false;
    }
    auto cleaner = std::make_unique<Cleaner>();
    QList<QByteArray> expected;
    const auto expect = [&](const QString& message) {
        expected.append((QStringLiteral("PC: ") + timeStamp() + u' ' + message).toLatin1());
    };
    // After every step: the server's log is the beginning of what was made, each once.
    const auto check = [&] {
        const QList<QByteArray> kept = server.reports();
        if (kept.size() > expected.size() || kept != expected.mid(0, kept.size())) {
            why = "the server kept " + QByteArray(kept.join(" | ")).toStdString() +
                  "\nmade: " + QByteArray(expected.join(" | ")).toStdString();
            return false;
        }
        return true;
    };
    int made = 0;
    for (int step = 0; step < 25; ++step) {
        ServerLink& link = cleaner->link;
        // A second a step: equal reports within one second across a new connection are
        // taken for one sent again (the server cannot tell them apart), which no user's
        // pace makes.
        system.clock = system.clock.addSecs(1);
        const int choice = pick(99);
        if (choice < 30) {
            const QString message = QStringLiteral("R%1").arg(++made);
            trace += " report";
            if (link.reporting()) {
                expect(message);
            }
            link.report(message);
        } else if (choice < 45) {
            trace += " toggle";
            if (link.online() && !link.leaving()) {
                expect(QStringLiteral("OFFLINE"));
            }
            link.toggle();
        } else if (choice < 62) {
            static const char* const kNames[] = {"answer",      "late",        "hang",
                                                 "lose answer", "close first", "refuse"};
            const int behaviour = pick(5);
            trace += std::string(" server:") + kNames[behaviour];
            server.behaviour = static_cast<Behaviour>(behaviour);
        } else if (choice < 72) {
            trace += " retry";
            link.retry();
        } else if (choice < 80) {
            trace += " watch";
            link.watch();
        } else if (choice < 86) {
            trace += " kill";
            cleaner.reset();
            cleaner = std::make_unique<Cleaner>();
        } else if (choice < 90) {
            trace += " end";
            if (link.reporting() || link.online()) {
                expect(QStringLiteral("Beenden..."));
            }
            link.leave();
            cleaner.reset();
            cleaner = std::make_unique<Cleaner>();
        }
        runFor(pick(80));
        if (!check()) {
            return false;
        }
    }
    // The server answers again and the user wants the cleaner online: all of it arrives.
    trace += " | settle";
    server.behaviour = Behaviour::Answer;
    ServerLink& link = cleaner->link;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000 && !(link.online() && !link.leaving() && link.queued() == 0 &&
                                         server.reports().size() == expected.size())) {
        if (!link.online() && !link.leaving()) {
            link.retry();
            if (!link.reporting()) {
                link.toggle();
            }
        }
        runFor(50);
    }
    if (!check()) {
        return false;
    }
    if (server.reports().size() != expected.size()) {
        why = "not all arrived: the server kept " +
              QByteArray(server.reports().join(" | ")).toStdString() +
              "\nmade: " + QByteArray(expected.join(" | ")).toStdString();
        return false;
    }
    return true;
}

TEST_F(ReportLinkModelTest, EveryReportArrivesOnceInOrder) {
    constexpr unsigned kSequences = 20;
    for (unsigned seed = 1; seed <= kSequences; ++seed) {
        std::string trace;
        std::string why;
        if (!runSequence(m_system, seed, trace, why)) {
            FAIL() << "seed " << seed << ": " << why << "\nsteps:" << trace;
        }
    }
}

}  // namespace
