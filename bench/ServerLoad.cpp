// Load on the report server: C connections doing R report round trips each, against the
// real QOB_Server (headless, a process of its own) and, alternating with it, against a bare
// thread-per-connection server that appends each line to a file and answers "OK", nothing
// else (this program again, a process of its own): the floor of a server that keeps what
// it answers, on this machine. Then a burst and many open connections
// against the server's window and listener in this process.
//
// With a second server given (a QOB_Server built without the workstation overview), the
// same against 1000 workstations, each a connection with a PC name of its own, for both
// servers; then, in this process, how long a received line takes to reach its row.
//
//   build/bench/ServerLoad build/server/QOB_Server [runs] [QOB_Server without the overview]
//
// SERVERLOAD_CONNECTIONS="10" measures only those C (for a profile of one load);
// SERVERLOAD_FLOOR_LOOKS=1 makes the floor look at its file's size and links before every
// append, as QOB_Server does to see a removed log before it answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "HeadlessProcess.h"
#include "ProcessMemory.h"
#include "common/LogView.h"
#include "common/TcpServer.h"
#include "common/TextFile.h"
#include "platform/Files.h"
#include "platform/fake/FakePlatform.h"
#include "server/U_Server.h"
#include "server/WorkstationOverview.h"

namespace {

const QByteArray kReport = "KASSE-03: 15.12.2026 10:30:00 [96 12 345 678] -> [9612345678]\r\n";

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A connection the server never took fails instead of holding the benchmark.
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

// The connections, made one after another with pauses for the server to take them: both
// servers listen with a queue of 15, and the kernel drops what a thousand connections made
// at once leave beyond it (their clients then wait for minutes).
std::vector<int> connectAll(std::uint16_t port, int connections) {
    std::vector<int> fds;
    for (int c = 0; c < connections; ++c) {
        fds.push_back(connectTo(port));
        if (c % 8 == 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return fds;
}

// The report of workstation `number`, or the one of "KASSE-03" for every connection.
QByteArray reportOf(int number) {
    return number < 0 ? kReport
                      : QByteArray("WS") + QByteArray::number(number).rightJustified(4, '0') +
                            kReport.mid(8);
}

// The line a cleaner's connection begins with, before its reports.
QByteArray onlineOf(const QByteArray& report) {
    return report.left(report.indexOf(" [")) + " ONLINE\r\n";
}

bool roundTrip(int fd, const QByteArray& report = kReport) {
    if (::send(fd, report.constData(), static_cast<size_t>(report.size()), MSG_NOSIGNAL) !=
        report.size()) {
        return false;
    }
    char answer[4];
    size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return std::equal(answer, answer + 4, "OK\r\n");
}

struct Result {
    double perSecond = 0;
    double seconds = 0;
    // Where the machine's time went, per round trip in microseconds: the server process,
    // this process's load; and the share of the cores' time nobody used.
    double serverUs = 0;
    double loadUs = 0;
    double idle = 0;
    double p50us = 0;
    double p99us = 0;
    int failed = 0;
};

// The time the machine spent so far: idle, in all, by a process and by this one.
struct CpuTime {
    double idle = 0;
    double all = 0;
    double process = 0;
    double self = 0;
};

// In seconds: /proc counts clock ticks (all threads of a process, ended ones included).
CpuTime cpuTime(qint64 pid) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    CpuTime time;
    QFile stat(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        for (qsizetype i = 1; i < fields.size(); ++i) {
            time.all += static_cast<double>(fields[i].toLongLong()) / tick;
            // idle and iowait
            if (i == 4 || i == 5) {
                time.idle += static_cast<double>(fields[i].toLongLong()) / tick;
            }
        }
    }
    QFile process(QStringLiteral("/proc/%1/stat").arg(pid));
    if (process.open(QIODevice::ReadOnly)) {
        const QByteArray line = process.readAll();
        // After the name in parentheses: state is field 3, utime and stime 14 and 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            time.process =
                static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / tick;
        }
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    time.self = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    return time;
}

// Round trips on `fd` for as long as `more(i, start)` allows, each one's time in
// microseconds into `mine`; then the connection is closed. False when the connection
// failed or never was.
template <typename More>
bool timedRoundTrips(int fd, const QByteArray& report, std::vector<double>& mine, More more) {
    if (fd < 0) {
        return false;
    }
    bool answered = true;
    for (int i = 0; answered; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!more(i, start)) {
            break;
        }
        answered = roundTrip(fd, report);
        if (answered) {
            mine.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    ::close(fd);
    return answered;
}

// The round trips each connection made, in microseconds, as one result.
Result summary(const std::vector<std::vector<double>>& latencies, int failed, double seconds) {
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    Result result;
    result.failed = failed;
    result.seconds = seconds;
    result.perSecond = static_cast<double>(all.size()) / seconds;
    if (!all.empty()) {
        result.p50us = all[all.size() / 2];
        result.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

// Runs the load on threads. With `spin`, the calling (GUI) thread keeps handling its
// events meanwhile, for a server in this process; without, it sleeps until they are done.
// With `named`, each connection reports as a workstation of its own; `sent`, when given,
// gets the time each report left, by connection.
Result load(std::uint16_t port, int connections, int roundTrips, bool spin = true,
            bool named = false,
            std::vector<std::vector<std::chrono::steady_clock::time_point>>* sent = nullptr) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<int> failed{0};
    std::atomic<int> finished{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    const std::vector<int> fds = connectAll(port, connections);
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            const int fd = fds[static_cast<size_t>(c)];
            const QByteArray report = reportOf(named ? c : -1);
            std::vector<double>& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(roundTrips));
            // A workstation of its own begins untimed with "ONLINE", as a cleaner does: the
            // server then checks each of its reports for a resend.
            if (named && fd >= 0 && !roundTrip(fd, onlineOf(report))) {
                ++failed;
            }
            while (!go) {
                std::this_thread::yield();
            }
            const bool answered = timedRoundTrips(fd, report, mine, [&](int i, auto start) {
                if (i >= roundTrips) {
                    return false;
                }
                if (sent != nullptr) {
                    (*sent)[static_cast<size_t>(c)][static_cast<size_t>(i)] = start;
                }
                return true;
            });
            if (!answered) {
                ++failed;
            }
            ++finished;
        });
    }
    QElapsedTimer clock;
    clock.start();
    go = true;
    while (spin && finished < connections) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return summary(latencies, failed, seconds);
}

// Many connections at once, each a workstation of its own, for a given time: all connect
// and wait (asleep) first, then report as fast as they are answered until the time is up.
// A count per connection would measure the stragglers and the threads' start instead.
Result steadyLoad(std::uint16_t port, int connections, int milliseconds) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const std::vector<int> fds = connectAll(port, connections);
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            int fd = fds[static_cast<size_t>(c)];
            const QByteArray report = reportOf(c);
            std::vector<double>& mine = latencies[static_cast<size_t>(c)];
            // Each connection answered once, so that the server serves all before the clock;
            // with "ONLINE", as a cleaner begins.
            if (fd >= 0 && !roundTrip(fd, onlineOf(report))) {
                ::close(fd);
                fd = -1;
            }
            go.wait(false);
            if (!timedRoundTrips(fd, report, mine, [&](int, auto) { return !stop; })) {
                ++failed;
            }
        });
    }
    // Every connection made and answered before the clock starts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    QElapsedTimer clock;
    clock.start();
    go = true;
    go.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    stop = true;
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    for (std::thread& client : clients) {
        client.join();
    }
    return summary(latencies, failed, seconds);
}

std::vector<int> connectionCounts() {
    const QByteArray chosen = qgetenv("SERVERLOAD_CONNECTIONS");
    if (chosen.isEmpty()) {
        return {1, 10, 100};
    }
    std::vector<int> counts;
    for (const QByteArray& count : chosen.split(' ')) {
        if (count.toInt() > 0) {
            counts.push_back(count.toInt());
        }
    }
    return counts;
}

// A load's result with where the machine's time went meanwhile.
template <typename Load>
Result measured(qint64 server, Load load) {
    const CpuTime before = cpuTime(server);
    Result result = load();
    const CpuTime after = cpuTime(server);
    const double roundTrips = std::max(1.0, result.perSecond * result.seconds);
    result.serverUs = (after.process - before.process) * 1e6 / roundTrips;
    result.loadUs = (after.self - before.self) * 1e6 / roundTrips;
    result.idle =
        after.all > before.all ? (after.idle - before.idle) / (after.all - before.all) : 0;
    return result;
}

bool listens(std::uint16_t port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// The table: the real server against the bare one, each a process of its own, the load
// from this process, whose threads all sleep while they wait as the servers' do.
void throughputTable(const QString& serverProgram, int runs) {
    QTemporaryDir serverFolder;
    QTemporaryDir bareFolder;
    QProcess server;
    QProcess bare;
    startHeadless(server, serverProgram, serverFolder);
    startHeadless(bare, QCoreApplication::applicationFilePath(), bareFolder,
                  {QStringLiteral("--bare")});
    if (!listens(6000) || !listens(6001)) {
        std::fprintf(stderr, "a server does not listen (port 6000 or 6001 taken?)\n");
        return;
    }
    std::printf(
        "| C | QOB_Server round trips/s | p50 | p99 | bare server round trips/s | p50 | p99 | "
        "ratio: median (lowest, highest) of %d | CPU us per round trip, QOB_Server / bare: "
        "server, load; idle |\n",
        runs);
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    constexpr int kTotal = 40000;
    for (int connections : connectionCounts()) {
        const int roundTrips = kTotal / connections;
        // Alternating runs, each pair giving one ratio: two cores carry clients and servers
        // alike, and the noise of one run is larger than the difference sought.
        std::vector<double> ratios;
        std::vector<Result> qobRuns;
        std::vector<Result> bareRuns;
        int failures = 0;
        // Each connection a workstation of its own, as cleaners are: connections of one name
        // replace each other, and the server takes their equal lines for resends.
        for (int run = 0; run < runs; ++run) {
            qobRuns.push_back(measured(server.processId(), [&] {
                return load(6000, connections, roundTrips, false, true);
            }));
            bareRuns.push_back(measured(bare.processId(), [&] {
                return load(6001, connections, roundTrips, false, true);
            }));
            failures += qobRuns.back().failed + bareRuns.back().failed;
            ratios.push_back(qobRuns.back().perSecond / bareRuns.back().perSecond);
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = static_cast<size_t>(
            std::find(ratios.begin(), ratios.end(), sorted[sorted.size() / 2]) - ratios.begin());
        const Result& qob = qobRuns[middle];
        const Result& limit = bareRuns[middle];
        std::printf(
            "| %d | %.0f | %.0f us | %.0f us | %.0f | %.0f us | %.0f us | %.2f (%.2f, %.2f) | "
            "%.1f / %.1f, %.1f / %.1f; %.0f %% / %.0f %% |%s\n",
            connections, qob.perSecond, qob.p50us, qob.p99us, limit.perSecond, limit.p50us,
            limit.p99us, sorted[sorted.size() / 2], sorted.front(), sorted.back(), qob.serverUs,
            limit.serverUs, qob.loadUs, limit.loadUs, qob.idle * 100, limit.idle * 100,
            failures > 0 ? " FAILURES" : "");
        std::fflush(stdout);
    }
    server.terminate();
    bare.terminate();
    server.waitForFinished();
    bare.waitForFinished();
}

// 1000 workstations against each server, alternating with the bare one: the ratio to the
// floor with the overview and without it.
void workstationTable(const QStringList& servers, int runs) {
    QTemporaryDir bareFolder;
    QProcess bare;
    startHeadless(bare, QCoreApplication::applicationFilePath(), bareFolder,
                  {QStringLiteral("--bare")});
    constexpr int kWorkstations = 1000;
    constexpr int kMilliseconds = 3000;
    std::printf(
        "\n| %d workstations reporting for %d s | round trips/s | p50 | p99 | bare "
        "round trips/s | ratio: median (lowest, highest) of %d |\n",
        kWorkstations, kMilliseconds / 1000, runs);
    std::printf("|---|---|---|---|---|---|\n");
    for (const QString& program : servers) {
        QTemporaryDir serverFolder;
        QProcess server;
        startHeadless(server, program, serverFolder);
        if (!listens(6000) || !listens(6001)) {
            std::fprintf(stderr, "a server does not listen (port 6000 or 6001 taken?)\n");
            return;
        }
        std::vector<double> ratios;
        std::vector<Result> qobRuns;
        int failures = 0;
        for (int run = 0; run < runs; ++run) {
            qobRuns.push_back(steadyLoad(6000, kWorkstations, kMilliseconds));
            const Result floor = steadyLoad(6001, kWorkstations, kMilliseconds);
            failures += qobRuns.back().failed + floor.failed;
            ratios.push_back(qobRuns.back().perSecond / floor.perSecond);
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = static_cast<size_t>(
            std::find(ratios.begin(), ratios.end(), sorted[sorted.size() / 2]) - ratios.begin());
        const Result& qob = qobRuns[middle];
        std::printf("| %s | %.0f | %.0f us | %.0f us | %.0f | %.2f (%.2f, %.2f) |",
                    qPrintable(program), qob.perSecond, qob.p50us, qob.p99us,
                    qob.perSecond / ratios[middle], sorted[sorted.size() / 2], sorted.front(),
                    sorted.back());
        if (failures > 0) {
            std::printf(" %d connections failed", failures);
        }
        std::printf("\n");
        std::fflush(stdout);
        server.terminate();
        server.waitForFinished();
    }
    bare.terminate();
    bare.waitForFinished();
}

// In this process, window shown (a hidden overview sorts nothing): from the moment a
// report leaves a workstation until its row counts it.
void rowLatency(TForm1& server) {
    server.Anzeigen1Click();
    constexpr int kWorkstations = 1000;
    constexpr int kEach = 20;
    std::vector<std::vector<std::chrono::steady_clock::time_point>> sent(
        kWorkstations, std::vector<std::chrono::steady_clock::time_point>(kEach));
    std::vector<qint64> counted(kWorkstations, 0);
    std::vector<double> latencies;
    const QMetaObject::Connection watching =
        QObject::connect(&server.Overview->model(), &QAbstractItemModel::dataChanged, [&] {
            const auto now = std::chrono::steady_clock::now();
            for (const Workstation& w : server.workstations().rows()) {
                const int number = w.name.mid(2).toInt();
                if (!w.name.startsWith(QStringLiteral("WS")) || number >= kWorkstations) {
                    continue;
                }
                qint64& seen = counted[static_cast<size_t>(number)];
                for (; seen < w.reports && seen < kEach; ++seen) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(
                            now - sent[static_cast<size_t>(number)][static_cast<size_t>(seen)])
                            .count());
                }
            }
        });
    const Result loaded = load(6000, kWorkstations, kEach, true, true, &sent);
    QElapsedTimer waited;
    waited.start();
    while (latencies.size() < static_cast<size_t>(kWorkstations * kEach) &&
           waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(watching);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("no row was updated\n");
        return;
    }
    std::printf(
        "\n%d workstations, %d reports each, window shown: %zu reports reached their row (%d "
        "connections failed), p50 %.1f ms, p99 %.1f ms, longest %.1f ms after they left the "
        "workstation\n",
        kWorkstations, kEach, latencies.size(), loaded.failed, latencies[latencies.size() / 2],
        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)], latencies.back());
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    if (argc > 1 && QByteArray(argv[1]) == "--bare") {
        // The bare server: a thread per connection, every line appended to a file before
        // its "OK", as a server that keeps what it answers must at least do.
        QCoreApplication app(argc, argv);
        // The server's own file layer: the same append, and with the looks the same look.
        platform::AppendFile file;
        QByteArray resolved;
        if (platform::resolveForWriting(QStringLiteral("bare.log"), resolved) != 0 ||
            file.open(resolved) != 0) {
            return 1;
        }
        const bool looks = qEnvironmentVariableIntValue("SERVERLOAD_FLOOR_LOOKS") == 1;
        std::mutex writing;
        TcpServer bare;
        bare.Port = 6001;
        bare.OnExecute = [&file, looks, &writing](TcpConnection& connection) {
            const QByteArray line = connection.ReadLn() + "\r\n";
            {
                const std::lock_guard held(writing);
                qint64 size = 0;
                if ((looks && file.look(size) != 0) || file.write(line) != 0) {
                    return;
                }
            }
            connection.WriteLn("OK");
        };
        bare.Start();
        return QCoreApplication::exec();
    }
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ServerLoad <QOB_Server> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    throughputTable(QString::fromLocal8Bit(argv[1]), runs);
    if (argc > 3) {
        workstationTable({QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[3])}, runs);
    }

    platform::FakePlatform system;
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    TForm1 server(TForm1::Options{folder.filePath(QStringLiteral("QOB.D00")), true, false});
    if (!server.online()) {
        std::fprintf(stderr, "port 6000 is taken\n");
        return 1;
    }

    // A burst from 100 cleaners at once: how long until the last line is in the view.
    server.Memo1->clear();
    QElapsedTimer burst;
    burst.start();
    load(6000, 100, 100);
    const double answeredMs = static_cast<double>(burst.nsecsElapsed()) / 1e6;
    while (server.Memo1->lines().size() < 100 * 100 && burst.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf(
        "\nburst of 10000 lines from 100 connections: all answered after %.0f ms, all in "
        "the log view after %.0f ms (%lld lines)\n",
        answeredMs, static_cast<double>(burst.nsecsElapsed()) / 1e6,
        static_cast<long long>(server.Memo1->lines().size()));

    // 1000 connections held open at once, each having sent one report.
    server.Memo1->clear();
    const long before = residentKiB();
    std::vector<int> open;
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(6000);
        if (fd >= 0) {
            open.push_back(fd);
            answered += roundTrip(fd) ? 1 : 0;
        }
    }
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf(
        "1000 connections held open: %zu open, %d answered, resident memory %ld KiB more "
        "(process total %ld KiB)\n",
        open.size(), answered, residentKiB() - before, residentKiB());
    for (int fd : open) {
        ::close(fd);
    }
    if (argc > 3) {
        rowLatency(server);
    }
    return 0;
}
