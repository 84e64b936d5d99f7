// Measures the real cleaner, online, on an X display: the time from another program's copy
// until the cleaned text can be pasted, with a report server that answers at once, after
// 3 s, never (it takes the lines and stays silent, as a stopped server does), and with an
// address no route leads to; against the cleaner with no server at all. In a network of
// its own (the server double takes TCP port 6000):
//
//   QOB_TRAY=1 scripts/with-own-network scripts/with-xvfb
//   build/bench/CleanerServerLatency build/client/QOB   (one command line)

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <vector>

#include "CopyLatency.h"
#include "ReportTestServer.h"

namespace {

struct Figures {
    double median = -1;
    double p90 = -1;
    int missed = 0;
};

// Starts QOB with these settings in a folder of its own, waits for monitoring, then times
// 30 copies, each a few hundred ms after the last, as a user copies.
Figures measure(const QString& binary, const QByteArray& settings) {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    const QString program = folder.filePath(QStringLiteral("QOB"));
    QFile::copy(binary, program);
    QFile file(folder.filePath(QStringLiteral("QOB.D00")));
    file.open(QIODevice::WriteOnly);
    file.write(settings);
    file.close();
    QProcess cleaner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    cleaner.setProcessEnvironment(environment);
    cleaner.setWorkingDirectory(folder.path());
    cleaner.start(program, {});
    cleaner.waitForStarted();
    Figures figures;
    bool monitoring = false;
    for (int probe = 0; probe < 40 && !monitoring; ++probe) {
        monitoring = copyToClean(QStringLiteral("1 2 3 4 5"), QStringLiteral("12345"), 500) >= 0;
    }
    if (!monitoring) {
        figures.missed = 30;
        return figures;
    }
    std::vector<double> latencies;
    for (int i = 0; i < 30; ++i) {
        const QString copied = QStringLiteral("%1 34 %2").arg(10 + i).arg(100 + i);
        const double ms = copyToClean(copied, QString(copied).remove(u' '));
        if (ms < 0) {
            ++figures.missed;
        } else {
            latencies.push_back(ms);
        }
        QThread::msleep(300);
    }
    cleaner.terminate();
    cleaner.waitForFinished(10000);
    if (!latencies.empty()) {
        figures.median = percentile(latencies, 0.5);
        figures.p90 = percentile(latencies, 0.9);
    }
    return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: CleanerServerLatency <path to QOB>\n");
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const QByteArray online = "[QOB]\nLogging=0\nAuto_Online=1\nReconnect=1\n";
    const Figures alone = measure(binary, "[QOB]\nLogging=0\n");
    std::printf("%-36s median %6.1f ms, 90th percentile %6.1f ms, missed %d\n", "no server",
                alone.median, alone.p90, alone.missed);
    int missed = alone.missed;
    const auto report = [&](const char* name, const Figures& figures) {
        std::printf("%-36s median %6.1f ms, 90th percentile %6.1f ms, missed %d, %.2f x\n", name,
                    figures.median, figures.p90, figures.missed, figures.median / alone.median);
        missed += figures.missed;
    };
    {
        ReportTestServer server;
        report("server answers at once", measure(binary, online));
    }
    {
        ReportTestServer server;
        server.answer = ReportTestServer::Answer::Late;
        report("server answers after 3 s", measure(binary, online));
    }
    {
        ReportTestServer server;
        server.answer = ReportTestServer::Answer::Silent;
        report("server takes lines, never answers", measure(binary, online));
    }
    report("address no route leads to", measure(binary, online + "Server_IP=192.0.2.1\n"));
    return missed == 0 ? 0 : 1;
}
