// Measures the real cleaner, online, on an X display: the time from another program's copy
// until the cleaned text can be pasted, with a report server that answers at once, after
// 3 s, never (it takes the lines and stays silent, as a stopped server does), and with an
// address no route leads to; against the cleaner with no server at all. In a network of
// its own (the server double takes TCP port 6000):
//
//   QOB_TRAY=1 scripts/with-own-network scripts/with-xvfb
//   build/bench/CleanerServerLatency build/client/QOB   (one command line)

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <optional>
#include <vector>

#include "CopyLatency.h"
#include "ReportTestServer.h"

namespace {

// Starts QOB with these settings in a folder of its own, waits for monitoring, then times
// `copies` copies, each a few hundred ms after the last, as a user copies; adds each time
// to `latencies`, and returns how many never came back clean within a second.
int measure(const QString& binary, const QByteArray& settings, int copies,
            std::vector<double>& latencies) {
    CleanerRun cleaner;
    cleaner.start(binary, settings);
    bool monitoring = false;
    for (int probe = 0; probe < 40 && !monitoring; ++probe) {
        monitoring = copyToClean(QStringLiteral("1 2 3 4 5"), QStringLiteral("12345"), 500) >= 0;
    }
    int missed = monitoring ? 0 : copies;
    for (int i = 0; i < copies && monitoring; ++i) {
        const QString copied = QStringLiteral("%1 34 %2").arg(10 + i).arg(100 + i);
        const double ms = copyToClean(copied, QString(copied).remove(u' '));
        if (ms < 0) {
            ++missed;
        } else {
            latencies.push_back(ms);
        }
        QThread::msleep(300);
    }
    cleaner.process.terminate();
    cleaner.process.waitForFinished(10000);
    return missed;
}

struct Mode {
    Mode(const char* title, std::optional<ReportTestServer::Answer> answer, QByteArray given)
        : name(title), server(answer), settings(std::move(given)) {}
    const char* name;
    std::optional<ReportTestServer::Answer> server;
    QByteArray settings;
    std::vector<double> latencies;
    int missed = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: CleanerServerLatency <path to QOB>\n");
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const QByteArray online = "[QOB]\nLogging=0\nAuto_Online=1\nReconnect=1\n";
    using Answer = ReportTestServer::Answer;
    std::vector<Mode> modes = {
        {"no server", std::nullopt, "[QOB]\nLogging=0\n"},
        {"server answers at once", Answer::Ok, online},
        {"server answers after 3 s", Answer::Late, online},
        {"server takes lines, never answers", Answer::Silent, online},
        {"address no route leads to", std::nullopt, online + "Server_IP=192.0.2.1\n"},
    };
    // Rounds through the modes, so that a drift of the machine falls on all of them alike.
    constexpr int kRounds = 4;
    constexpr int kCopies = 15;
    for (int round = 0; round < kRounds; ++round) {
        for (Mode& mode : modes) {
            std::optional<ReportTestServer> server;
            if (mode.server) {
                server.emplace();
                server->answer = *mode.server;
            }
            mode.missed += measure(binary, mode.settings, kCopies, mode.latencies);
        }
    }
    const double alone = percentile(modes[0].latencies, 0.5);
    int missed = 0;
    for (const Mode& mode : modes) {
        const double median = percentile(mode.latencies, 0.5);
        std::printf("%-36s median %6.1f ms, 90th percentile %6.1f ms, missed %d, %.2f x\n",
                    mode.name, median, percentile(mode.latencies, 0.9), mode.missed,
                    median / alone);
        missed += mode.missed;
    }
    return missed == 0 ? 0 : 1;
}
