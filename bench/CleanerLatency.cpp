// Measures the real cleaner on an X display: the time from another program's copy until
// the cleaned text can be pasted by another program, the start-up time (process start to
// monitoring on) and the resident memory when idle.
//
//   scripts/with-xvfb build/bench/CleanerLatency build/client/QOB   (with QOB_TRAY=1)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "CopyLatency.h"
#include "ProcessMemory.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: CleanerLatency <path to QOB>\n");
        return 2;
    }
    CleanerRun run;
    QProcess& cleaner = run.process;
    run.prepare(QString::fromLocal8Bit(argv[1]), "[QOB]\nLogging=0\n");
    QElapsedTimer startup;
    startup.start();
    run.launch();
    double started = -1;
    while (startup.elapsed() < 20000) {
        // Each probe costs a copy and a paste, so the figure is a few ms above the truth.
        // A probe copied again before the cleaner took the last one can hold the cleaner
        // for the X11 clipboard's time-out of 5 s, so a probe gets a while.
        if (copyToClean(QStringLiteral("1 2 3 4 5"), QStringLiteral("12345"), 100) >= 0) {
            started = static_cast<double>(startup.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (started < 0) {
        cleaner.kill();
        cleaner.waitForFinished();
        std::fprintf(stderr, "QOB did not start monitoring (state %d, exit %d)\n%s\n",
                     int(cleaner.state()), cleaner.exitCode(),
                     cleaner.readAllStandardError().constData());
        return 1;
    }
    QThread::msleep(1000);
    const long idleKiB = residentKiB(QString::number(cleaner.processId()));

    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < 60; ++i) {
        const QString copied = QStringLiteral("%1 %2 %3")
                                   .arg(10 + i)
                                   .arg(i * 7 % 100, 2, 10, QChar(u'0'))
                                   .arg(i * 13 % 1000, 3, 10, QChar(u'0'));
        QString cleaned = copied;
        cleaned.remove(u' ');
        const double ms = copyToClean(copied, cleaned);
        if (ms < 0) {
            ++missed;
        } else {
            latencies.push_back(ms);
        }
    }
    // The cleaner's own share: how often a single paste, started a given time after the
    // copy, already finds the cleaned text.
    QList<QPair<int, int>> firstPaste;
    for (int delay : {0, 2, 4, 6, 8}) {
        int clean = 0;
        for (int i = 0; i < 20; ++i) {
            const QString copied = QStringLiteral("%1 34 567").arg(10 + i);
            copy(copied);
            QThread::msleep(static_cast<unsigned long>(delay));
            clean += paste() == QString(copied).remove(u' ') ? 1 : 0;
            QThread::msleep(20);
        }
        firstPaste.append({delay, clean});
    }
    std::vector<double> floor;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer clock;
        clock.start();
        paste();
        floor.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    cleaner.terminate();
    cleaner.waitForFinished(10000);

    std::printf("start-up (process start to monitoring on): %.0f ms\n", started);
    std::printf("resident memory when idle: %ld KiB\n", idleKiB);
    std::printf(
        "copy to pasted clean text over %zu copies: median %.1f ms, 90th percentile %.1f ms, "
        "missed %d\n",
        latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9), missed);
    std::printf("one paste with xclip -o: median %.1f ms\n", percentile(floor, 0.5));
    for (const auto& [delay, clean] : firstPaste) {
        std::printf("a paste started %d ms after the copy finds the clean text: %d of 20\n", delay,
                    clean);
    }
    return missed == 0 ? 0 : 1;
}
