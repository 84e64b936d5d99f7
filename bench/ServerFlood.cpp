// One client sends 1 GB of the longest lines the protocol allows to the real QOB_Server,
// running headless in a folder of its own, as fast as the connection takes them; the
// answers are read alongside. Prints the server's resident memory (now and its peak) and
// whether every line was answered.
//
//   build/bench/ServerFlood build/server/QOB_Server [megabytes]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>

#include "HeadlessProcess.h"
#include "ProcessMemory.h"
#include "common/ReportLine.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ServerFlood <QOB_Server> [megabytes]\n");
        return 2;
    }
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 1024;
    QTemporaryDir folder;
    QProcess server;
    startHeadless(server, QString::fromLocal8Bit(argv[1]), folder);
    const QString pid = QString::number(server.processId());

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The process has been started by now but may not listen yet, so a refused connection is tried
    // again every 50 ms, for about five seconds in all.
    for (int attempt = 0; ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
         ++attempt) {
        if (attempt > 100) {
            std::fprintf(stderr, "the server does not listen\n");
            return 1;
        }
        QThread::msleep(50);
    }
    // With its line end, each line takes kMaxLineLength + 1 bytes of the connection.
    const QByteArray line = QByteArray(kMaxLineLength - 1, 'x') + "\r\n";
    // Rounded down to whole lines; the reader waits for exactly this many answers.
    const long lines = megabytes * 1024 * 1024 / line.size();
    std::atomic<long> answered{0};
    // Shares the socket with the sending loop: this thread only receives, the main one only sends.
    // Were the answers left unread until the end, they could fill the socket buffers and stall
    // both sides.
    std::thread reader([&] {
        char buffer[65536];
        long seen = 0;
        while (seen < lines) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // Answers are counted by their line feeds, since TCP keeps no message borders:
                // "OK\r\nOK\r" adds one, and the "\n" opening the next piece adds the second.
                seen += buffer[i] == '\n' ? 1 : 0;
            }
            answered = seen;
        }
    });
    QElapsedTimer took;
    took.start();
    long peakDuring = 0;
    for (long i = 0; i < lines; ++i) {
        // MSG_NOSIGNAL turns a connection closed by the server into a failed send, which ends the
        // loop, instead of a SIGPIPE that would kill the benchmark.
        if (::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) !=
            line.size()) {
            break;
        }
        if (i % 4096 == 0) {
            peakDuring = std::max(peakDuring, residentKiB(pid));
        }
    }
    // Waiting for the reader makes the time cover the answers too, not just the sending.
    reader.join();
    const double seconds = static_cast<double>(took.elapsed()) / 1000.0;
    // Both figures come from /proc, so they are read while the server still runs.
    const long now = residentKiB(pid);
    const long peak = memoryKiB(pid, "VmHWM");
    ::close(fd);
    server.terminate();
    // The server gets up to a minute to end, so that what it writes while closing counts in the
    // file size below.
    server.waitForFinished(60000);
    std::printf("sent %ld lines (%ld MB) in %.1f s, %ld answered \"OK\"\n", lines, megabytes,
                seconds, answered.load());
    std::printf("QOB_Server resident memory: %ld MB at the end, %ld MB at the peak\n", now / 1024,
                peak / 1024);
    std::printf("log file after the end: %lld MB\n",
                QFile(folder.filePath(QStringLiteral("QOB_Logfile.D00"))).size() / 1024 / 1024);
    return answered.load() == lines ? 0 : 1;
}
