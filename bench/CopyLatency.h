#pragma once

// The clipboard as another program sees it, through xclip, and the time from a copy until
// the cleaned text can be pasted.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

inline QString xclip(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("xclip"), arguments);
    process.waitForStarted();
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline void copy(const QString& text) {
    xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
          text.toUtf8());
}

inline QString paste() {
    return xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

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
