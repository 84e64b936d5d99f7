#pragma once

// The time from a copy until the cleaned text can be pasted, through xclip as the tests
// copy and paste (tests/e2e/Xclip.h), and QOB started for a benchmark.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "e2e/Xclip.h"

// Milliseconds from the end of the copy (the copying program has handed its text to the
// X server and gone to the background) until a paste gives the expected text; -1 when it
// never does within the time given.
inline double copyToClean(const QString& copied, const QString& expected, int withinMs = 1000) {
    copy(copied);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < withinMs) {
        if (paste() == expected) {
            return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        }
    }
    return -1;
}

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// QOB started as a user starts it: its program file in a folder of its own with the
// settings beside it, that folder the current one, a runtime folder of its own.
struct CleanerRun {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    QProcess process;

    void start(const QString& binary, const QByteArray& settings) {
        prepare(binary, settings);
        launch();
    }
    void prepare(const QString& binary, const QByteArray& settings) {
        QFile::copy(binary, folder.filePath(QStringLiteral("QOB")));
        QFile file(folder.filePath(QStringLiteral("QOB.D00")));
        file.open(QIODevice::WriteOnly);
        file.write(settings);
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
    }
    void launch() {
        process.start(folder.filePath(QStringLiteral("QOB")), {});
        process.waitForStarted();
    }
};
