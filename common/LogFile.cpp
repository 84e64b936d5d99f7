#include "common/LogFile.h"

#include <QFileInfo>
#include <algorithm>

#include "common/TextFile.h"
#include "platform/Files.h"
#include "platform/Platform.h"

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c != u'\r' && c != u'\n') {
            continue;
        }
        lines.append(text.mid(start, at - start));
        if (c == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') {
            ++at;
        }
        start = at + 1;
    }
    if (start < text.size()) {
        lines.append(text.mid(start));
    }
    return lines;
}

Failure logFileUnreadable(const QString& fileName, int error) {
    return Failure(
        QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
            .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
}

Failure logFileUncreatable(const QString& fileName, int error) {
    return Failure(
        QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
            .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
}

QByteArray encodeLogLine(const QString& line) {
    return line.toUtf8() + "\r\n";
}

QByteArray encodeLogLines(const QStringList& lines, qsizetype from, qsizetype to) {
    QByteArray bytes;
    for (qsizetype i = from; i < std::min(to, lines.size()); ++i) {
        bytes += encodeLogLine(lines[i]);
    }
    return bytes;
}

QStringList loadLogFile(const QString& fileName) {
    QByteArray bytes;
    if (const int error = platform::readWholeFile(fileName, bytes); error != 0) {
        throw logFileUnreadable(fileName, error);
    }
    return splitLines(decodeText(bytes).text);
}

void saveLogFile(const QString& fileName, const QStringList& lines) {
    if (const int error = platform::replaceFile(fileName, encodeLogLines(lines)); error != 0) {
        throw logFileUncreatable(fileName, error);
    }
}
