#include "common/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

#include "common/Failure.h"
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
    if (const int error = platform::readWholeFile(fileName, probe, 0);
        error != 0 && error != platform::error::tooBig) {
        return error;
    }
    return file.open(QIODevice::ReadOnly) ? 0 : platform::error::accessDenied;
}

// The lines of a file by their bytes, with where each begins: CR LF, LF or CR ends a line,
// as splitLines has it. Valid for every encoding that writes a line break as one byte.
class ByteLines {
public:
    // Calls `take(bytes, offset)` for each line of `chunk`, which follows what came before.
    template <typename Take>
    void feed(QByteArrayView chunk, Take&& take) {
        qsizetype at = 0;
        // The LF of a CR LF split between two chunks.
        if (m_afterCr && !chunk.isEmpty() && chunk[0] == '\n') {
            m_start = m_read + 1;
            at = 1;
        }
        m_afterCr = false;
        while (at < chunk.size()) {
            const auto end = std::find_if(chunk.begin() + at, chunk.end(),
                                          [](char c) { return c == '\r' || c == '\n'; });
            const qsizetype found = end - chunk.begin();
            m_line.append(chunk.sliced(at, found - at));
            if (found == chunk.size()) {
                break;
            }
            take(std::exchange(m_line, {}), m_start);
            at = found + 1;
            if (chunk[found] == '\r') {
                if (at == chunk.size()) {
                    m_afterCr = true;
                } else if (chunk[at] == '\n') {
                    ++at;
                }
            }
            m_start = m_read + at;
        }
        m_read += chunk.size();
    }
    // The last line, when the file does not end with a line break.
    template <typename Take>
    void finish(Take&& take) {
        if (!m_line.isEmpty()) {
            take(std::exchange(m_line, {}), m_start);
        }
    }
    void skip(qint64 bytes) { m_read = m_start = bytes; }

private:
    QByteArray m_line;
    qint64 m_read = 0;
    qint64 m_start = 0;
    bool m_afterCr = false;
};

// Reads the file a piece at a time into `lines`; 0 or the error.
template <typename Take>
int readByteLines(QFile& file, ByteLines& lines, Take&& take) {
    constexpr qint64 kPiece = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty()) {
            return platform::error::ioFailed;
        }
        lines.feed(piece, take);
    }
    lines.finish(take);
    return 0;
}

bool isUtf16(const QByteArray& head) {
    return head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
}

bool isValidUtf8(QFile& file) {
    QStringDecoder decoder(QStringConverter::Utf8);
    while (!file.atEnd() && !decoder.hasError()) {
        // The decoder works only when its result is taken as a string.
        const QString piece = decoder.decode(file.read(1 << 20));
    }
    return !decoder.hasError();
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
    if (const int error = platform::readWholeFile(fileName, bytes); error != 0) {
        failToOpen(fileName, error);
    }
    return splitLines(decodeText(bytes).text);
}

LogTail loadLogFileTail(const QString& fileName, qsizetype maxCharacters) {
    QFile file(fileName);
    if (const int error = openForLines(fileName, file); error != 0) {
        failToOpen(fileName, error);
    }
    if (isUtf16(file.peek(2))) {
        file.close();
        return {loadLogFile(fileName), 0};
    }
    ByteLines byteLines;
    if (file.peek(3) == "\xEF\xBB\xBF") {
        file.skip(3);
        byteLines.skip(3);
    }
    // Lines are decoded once they are known to be kept; a line of plain ASCII has as many
    // characters as bytes.
    struct Kept {
        QByteArray bytes;
        qint64 offset;
        qsizetype characters;
    };
    QList<Kept> kept;
    qsizetype characters = 0;
    const int error = readByteLines(file, byteLines, [&](QByteArray bytes, qint64 offset) {
        const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const qsizetype size = ascii ? bytes.size() : decodeText(bytes).text.size();
        kept.append({std::move(bytes), offset, size});
        characters += size + 1;
        // The oldest go until the rest fits.
        while (characters > maxCharacters && kept.size() > 1) {
            characters -= kept.takeFirst().characters + 1;
        }
    });
    if (error != 0) {
        failToOpen(fileName, error);
    }
    LogTail tail{{}, kept.isEmpty() ? file.size() : kept.first().offset};
    for (const Kept& line : kept) {
        tail.lines.append(decodeText(line.bytes).text);
    }
    return tail;
}

void saveLogFileAfterBytes(const QString& fileName, qint64 from, qint64 to,
                           const QStringList& lines) {
    QFile old(fileName);
    const bool copying = to > from;
    if (copying) {
        if (const int error = openForLines(fileName, old); error != 0) {
            failToCreate(fileName, error);
        }
    }
    const int error = platform::replaceFileWith(fileName, [&](int fd) {
        if (copying && !old.seek(from)) {
            return platform::error::ioFailed;
        }
        for (qint64 left = to - from; copying && left > 0;) {
            const QByteArray piece = old.read(std::min<qint64>(left, 1 << 20));
            if (piece.isEmpty()) {
                return platform::error::ioFailed;
            }
            if (const int failed = platform::writeAll(fd, piece); failed != 0) {
                return failed;
            }
            left -= piece.size();
        }
        // Where an open file cannot be replaced (Windows), the old one goes before the new
        // one takes its place.
        old.close();
        constexpr qsizetype kPiece = 1024;
        for (qsizetype at = 0; at < lines.size(); at += kPiece) {
            if (const int failed = platform::writeAll(fd, encodeLogLines(lines, at, at + kPiece));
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

void convertOldLogFile(const QString& fileName) {
    QFile file(fileName);
    if (const int error = openForLines(fileName, file); error != 0) {
        failToOpen(fileName, error);
    }
    const QByteArray head = file.peek(3);
    if (isUtf16(head)) {
        file.close();
        saveLogFile(fileName, loadLogFile(fileName));
        return;
    }
    if (head == "\xEF\xBB\xBF" || isValidUtf8(file)) {
        return;
    }
    file.seek(0);
    const int error = platform::replaceFileWith(fileName, [&](int fd) {
        ByteLines byteLines;
        int failed = 0;
        const int read = readByteLines(file, byteLines, [&](const QByteArray& bytes, qint64) {
            if (failed == 0) {
                failed = platform::writeAll(fd, decodeText(bytes).text.toUtf8() + "\r\n");
            }
        });
        file.close();
        return failed != 0 ? failed : read;
    });
    if (error != 0) {
        failToCreate(fileName, error);
    }
}

void saveLogFile(const QString& fileName, const QStringList& lines) {
    if (const int error = platform::replaceFile(fileName, encodeLogLines(lines)); error != 0) {
        failToCreate(fileName, error);
    }
}
