#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// xclip as the other program on the display: it copies into and pastes from the
// CLIPBOARD selection.
inline QString runXclip(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!xclip.waitForStarted()) {
        return QStringLiteral("<xclip missing>");
    }
    xclip.write(input);
    xclip.closeWriteChannel();
    xclip.waitForFinished(5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

inline void copy(const QString& text) {
    runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
             text.toUtf8());
}

inline QString paste() {
    return runXclip(
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

// Pastes until the clipboard holds the expected text or the time has passed.
inline QString pasteExpecting(const QString& expected, int ms = 1000) {
    QElapsedTimer waited;
    waited.start();
    QString pasted = paste();
    while (pasted != expected && waited.elapsed() < ms) {
        QTest::qWait(20);
        pasted = paste();
    }
    return pasted;
}

// xclip takes the clipboard in a process of its own, after its first one has ended: a copy
// is made only once the clipboard gives it back. For copies no other program can react to
// meanwhile (the cleaner stopped).
inline bool copyAndSettle(const QString& text) {
    copy(text);
    return pasteExpecting(text, 2000) == text;
}
