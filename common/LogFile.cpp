#include "common/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "common/Failure.h"
#include "common/TextFile.h"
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

namespace {

[[noreturn]] void failToOpen(const QString& fileName, int error) {
    throw Failure(
        QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
            .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
}

[[noreturn]] void failToCreate(const QString& fileName, int error) {
    throw Failure(
        QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
            .arg(QFileInfo(fileName).absoluteFilePath(), platform::current().errorText(error)));
}

// Reads a file a line at a time: a FIFO or device is refused as readWholeFile refuses it.
int openForLines(const QString& fileName, QFile& file) {
    QByteArray probe;
    if (const int error = readWholeFile(fileName, probe, 0); error != 0 && error != EFBIG) {
        return error;
    }
    return file.open(QIODevice::ReadOnly) ? 0 : EACCES;
}

// Drops the oldest lines until the rest fits, counting what it dropped.
void keepNewest(LogTail& tail, qsizetype& characters, qsizetype maxCharacters) {
    while (characters > maxCharacters && tail.lines.size() > 1) {
        characters -= tail.lines.takeFirst().size() + 1;
        ++tail.skipped;
    }
}

}  // namespace

QByteArray encodeLogLines(const QStringList& lines, qsizetype from, qsizetype to) {
    QByteArray bytes;
    for (qsizetype i = from; i < std::min(to, lines.size()); ++i) {
        bytes += lines[i].toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

QStringList loadLogFile(const QString& fileName) {
    QByteArray bytes;
    if (const int error = readWholeFile(fileName, bytes); error != 0) {
        failToOpen(fileName, error);
    }
    return splitLines(decodeText(bytes).text);
}

LogTail loadLogFileTail(const QString& fileName, qsizetype maxCharacters) {
    LogTail tail;
    qsizetype characters = 0;
    QFile file(fileName);
    if (const int error = openForLines(fileName, file); error != 0) {
        failToOpen(fileName, error);
    }
    const QByteArray head = file.peek(2);
    // A UTF-16 file cannot be read a line at a time by its bytes; such files are small
    // files of older installations.
    if (file.size() <= 2 * maxCharacters || head == "\xFF\xFE" || head == "\xFE\xFF") {
        file.close();
        tail.lines = loadLogFile(fileName);
        for (const QString& line : tail.lines) {
            characters += line.size() + 1;
        }
        keepNewest(tail, characters, maxCharacters);
        return tail;
    }
    while (!file.atEnd()) {
        for (const QString& line : splitLines(decodeText(file.readLine()).text)) {
            tail.lines.append(line);
            characters += line.size() + 1;
        }
        keepNewest(tail, characters, maxCharacters);
    }
    return tail;
}

void saveLogFileAfterHead(const QString& fileName, qsizetype headLines, const QStringList& lines) {
    QFile old(fileName);
    const bool readable = headLines > 0 && openForLines(fileName, old) == 0;
    const int error = replaceFileWith(fileName, [&](int fd) {
        qsizetype copied = 0;
        while (readable && copied < headLines && !old.atEnd()) {
            QByteArray line = old.readLine();
            copied += std::max<qsizetype>(1, splitLines(decodeText(line).text).size());
            while (line.endsWith('\n') || line.endsWith('\r')) {
                line.chop(1);
            }
            if (const int failed = writeAll(fd, line + "\r\n"); failed != 0) {
                return failed;
            }
        }
        constexpr qsizetype kPiece = 1024;
        for (qsizetype from = 0; from < lines.size(); from += kPiece) {
            if (const int failed = writeAll(fd, encodeLogLines(lines, from, from + kPiece));
                failed != 0) {
                return failed;
            }
        }
        return 0;
    });
    if (error != 0) {
        failToCreate(fileName, error);
    }
}

void saveLogFile(const QString& fileName, const QStringList& lines) {
    if (const int error = replaceFile(fileName, encodeLogLines(lines)); error != 0) {
        failToCreate(fileName, error);
    }
}
