#include "LogFile.h"

#include <QFileInfo>

#include "Failure.h"
#include "Platform.h"
#include "TextFile.h"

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

QStringList loadLogFile(const QString& fileName) {
    QByteArray bytes;
    if (const int error = readWholeFile(fileName, bytes); error != 0) {
        throw Failure(
            QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
                .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
    }
    return splitLines(decodeText(bytes).text);
}

void saveLogFile(const QString& fileName, const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    if (const int error = replaceFile(fileName, text.toUtf8()); error != 0) {
        throw Failure(
            QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
    }
}
