#include "common/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

#include "common/TextFile.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace {

constexpr qint64 kPiece = 1 << 20;

}  // namespace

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

int copyPieces(const ReadPiece& read, qint64 from, qint64 to, const LogStore::Put& put,
               char& last) {
    QByteArray piece;
    for (qint64 at = from; at < to; at += piece.size()) {
        if (const int failed = read(at, std::min(kPiece, to - at), piece); failed != 0) {
            return failed;
        }
        if (piece.isEmpty()) {
            return platform::error::ioFailed;
        }
        if (const int failed = put(piece); failed != 0) {
            return failed;
        }
        last = piece.back();
    }
    return 0;
}

namespace {

// What a load finds: whether the file must be rewritten in the format written now (UTF-8
// without a mark, CR LF after every line) before its bytes can be counted on.
struct Scan {
    bool oldFormat = false;
    bool openLastLine = false;
};

// Scans [from, size): the part before is taken to be checked already, or to be checked later.
int scanFile(LogStore& store, qint64 from, qint64 size, Scan& scan) {
    FormatCheck check(from > 0);
    for (qint64 at = from; at < size;) {
        QByteArray piece;
        if (const int error = store.read(at, kPiece, piece); error != 0) {
            return error;
        }
        if (piece.isEmpty()) {
            break;
        }
        if (!check.feed(piece)) {
            scan.oldFormat = true;
            return 0;
        }
        at += piece.size();
    }
    scan.oldFormat = !check.finish();
    scan.openLastLine = size > 0 && !isLineBreak(check.last());
    return 0;
}

QByteArray converted(const QByteArray& bytes) {
    return encodeLogLines(splitLines(decodeText(bytes).text));
}

}  // namespace

int toCurrentFormat(LogStore& store, qint64& size, bool& openLastLine, bool& writing,
                    qint64 checkFrom) {
    writing = false;
    Scan scan;
    if (const int error = scanFile(store, std::clamp<qint64>(checkFrom, 0, size), size, scan);
        error != 0) {
        return error;
    }
    openLastLine = scan.openLastLine;
    if (!scan.oldFormat) {
        return 0;
    }
    QByteArray bytes;
    if (const int error = store.read(0, size, bytes); error != 0) {
        return error;
    }
    writing = true;
    platform::Carry carry{size, converted};
    const QByteArray current = converted(bytes);
    if (const int error =
            store.replace([&](const LogStore::Put& put) { return put(current); }, carry);
        error != 0) {
        // A file that went from its name meanwhile is no failure to write.
        writing = !wentAway(error);
        return error;
    }
    writing = false;
    openLastLine = false;
    // What others append from here on is theirs to tell, as after any load.
    size = current.size() + carry.added;
    return 0;
}

qint64 newestLinesFrom(qint64 size, qsizetype budget) {
    // A character takes three bytes at most, a line's end two.
    return std::max<qint64>(0, size - 3 * static_cast<qint64>(budget) - 4);
}

int readNewestLines(LogStore& store, qint64 size, qsizetype budget, QStringList& lines,
                    qint64& offset) {
    qint64 window = size - newestLinesFrom(size, budget);
    for (;;) {
        const qint64 from = size - window;
        QByteArray bytes;
        // One byte before the window tells whether it begins a line.
        if (const int error =
                store.read(std::max<qint64>(from - 1, 0), window + (from > 0 ? 1 : 0), bytes);
            error != 0) {
            return error;
        }
        qsizetype start = 0;
        if (from > 0) {
            // The line the window begins in is whole only when a line ends right before.
            const qsizetype lf = bytes.indexOf('\n');
            if (lf < 0) {
                window = std::min(size, window * 2);
                continue;
            }
            start = lf + 1;
        }
        QStringList found;
        QList<qint64> starts;
        const qint64 readFrom = std::max<qint64>(from - 1, 0);
        for (qsizetype at = start; at < bytes.size();) {
            const qsizetype end = bytes.indexOf("\r\n", at);
            const qsizetype stop = end < 0 ? bytes.size() : end;
            found.append(QString::fromUtf8(bytes.sliced(at, stop - at)));
            starts.append(readFrom + at);
            at = end < 0 ? bytes.size() : end + 2;
        }
        qsizetype characters = 0;
        qsizetype first = found.size();
        while (first > 0 &&
               (first == found.size() || characters + found[first - 1].size() + 1 <= budget)) {
            characters += found[--first].size() + 1;
        }
        if (first == 0 && from > 0) {
            // Everything in the window fits: an older line may fit too.
            window = std::min(size, window * 2);
            continue;
        }
        lines = found.mid(first);
        offset = first < found.size() ? starts[first] : size;
        return 0;
    }
}

FormatCheck::FormatCheck(bool midFile) : m_midFile(midFile) {}

bool FormatCheck::feed(QByteArrayView piece) {
    if (m_old) {
        return false;
    }
    qsizetype begin = 0;
    if (m_first && !piece.isEmpty()) {
        m_first = false;
        if (m_midFile) {
            // Whether the first byte ends a line rightly depends on one not fed; a character
            // begun before the first byte is no fault of this part.
            m_previous = piece[0];
            begin = 1;
            while (begin < piece.size() && begin < 4 &&
                   (static_cast<unsigned char>(piece[begin]) & 0xC0) == 0x80) {
                ++begin;
            }
        } else if (piece.startsWith("\xEF\xBB\xBF") || piece.startsWith("\xFF\xFE") ||
                   piece.startsWith("\xFE\xFF")) {
            m_old = true;
            return false;
        }
    }
    for (qsizetype at = begin; at < piece.size(); ++at) {
        const char c = piece[at];
        // A lone CR or LF ends a line as well; counted bytes need CR LF.
        if ((m_previous == '\r' && c != '\n') || (c == '\n' && m_previous != '\r')) {
            m_old = true;
            return false;
        }
        m_previous = c;
    }
    // The decoder works only when its result is taken as a string.
    const QString text = m_decoder.decode(piece.sliced(begin));
    m_old = m_decoder.hasError();
    return !m_old;
}

bool FormatCheck::finish() {
    m_old = m_old || m_previous == '\r';
    return !m_old;
}

LineSplitter::LineSplitter(qsizetype longest, std::function<void(const QString&)> take)
    : m_longest(longest), m_take(std::move(take)) {}

void LineSplitter::feed(const QByteArray& block) {
    qsizetype begin = 0;
    for (qsizetype end = block.indexOf('\n'); end >= 0; end = block.indexOf('\n', begin)) {
        line(m_rest + block.mid(begin, end - begin));
        m_rest.clear();
        begin = end + 1;
    }
    m_rest += block.mid(begin, m_longest - m_rest.size());
}

void LineSplitter::finish() {
    if (!m_rest.isEmpty()) {
        line(std::exchange(m_rest, {}));
    }
}

void LineSplitter::line(QByteArray bytes) {
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    m_take(decodeText(bytes).text);
}
