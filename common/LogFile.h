#pragma once

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>
#include <limits>

#include "common/Failure.h"
#include "common/LogStore.h"
#include "platform/Files.h"

// The log file's format: UTF-8 without a mark, CR LF after every line. Files of older
// installations (a mark, UTF-16, Windows-1252, LF or CR alone) are read and brought into it.

// A log view's lines split as its file keeps them: CR LF, LF or CR ends a line, and a
// line break at the very end makes no empty last line.
QStringList splitLines(const QString& text);

// The log file's lines. Fails with "Datei <path> kann nicht geöffnet werden. <reason>".
QStringList loadLogFile(const QString& fileName);

// Writes every line followed by CR LF, in UTF-8 without a mark; the old file stays whole
// until the new one is complete. Fails with
// "Datei "<path>" kann nicht erstellt werden. <reason>".
void saveLogFile(const QString& fileName, const QStringList& lines);
// A line as the log file holds it: UTF-8, followed by CR LF.
QByteArray encodeLogLine(const QString& line);
// Lines [from, to), each as encodeLogLine has it.
QByteArray encodeLogLines(const QStringList& lines, qsizetype from = 0,
                          qsizetype to = std::numeric_limits<qsizetype>::max());

inline bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// The file went from its name while it was read or written (moved away, removed, or put
// there anew): what it held is whoever's took it; the file that has the name now is another.
inline bool wentAway(int error) {
    return error == platform::error::notFound || error == platform::error::moved;
}

// Brings a file into the format written now, whole, when it is not (lines of an older
// installation's encoding or line ends would not match the bytes counted by a kept log),
// with what others append meanwhile. `size` is its size then, and after; `writing` tells a
// failure to write it from one to read it. A file that went away meanwhile is not written
// (wentAway()). Only the bytes from `checkFrom` on are looked at to tell: the part before is
// taken to be in the format, for a caller that checks it later (FormatCheck).
int toCurrentFormat(LogStore& store, qint64& size, bool& openLastLine, bool& writing,
                    qint64 checkFrom = 0);
// Where readNewestLines begins to read a file of `size` bytes for `budget` characters.
qint64 newestLinesFrom(qint64 size, qsizetype budget);
// The newest lines of a file in the format written now, as many as fit in `budget`
// characters (one at least), and where the first of them begins.
int readNewestLines(LogStore& store, qint64 size, qsizetype budget, QStringList& lines,
                    qint64& offset);
// Puts the bytes [from, to) that `read` gives, a piece at a time; the last byte put goes to
// `last`. 0 or the first error.
using ReadPiece = std::function<int(qint64 from, qint64 count, QByteArray& bytes)>;
int copyPieces(const ReadPiece& read, qint64 from, qint64 to, const LogStore::Put& put, char& last);
// Tells whether bytes fed piece by piece are in the format written now. `midFile`: the
// first piece does not begin the file, so a line end or a character may have begun before.
class FormatCheck {
public:
    explicit FormatCheck(bool midFile);
    // False from the first byte out of the format on.
    bool feed(QByteArrayView piece);
    // After the last piece of the file.
    bool finish();
    char last() const { return m_previous; }

private:
    QStringDecoder m_decoder{QStringConverter::Utf8};
    const bool m_midFile;
    bool m_first = true;
    bool m_old = false;
    char m_previous = '\n';
};

// The lines of bytes fed block by block, in any of the formats a log was ever kept in, each
// without its line end and decoded on its own; of a line longer than `longest` bytes only
// its beginning.
class LineSplitter {
public:
    LineSplitter(qsizetype longest, std::function<void(const QString&)> take);
    void feed(const QByteArray& block);
    // The last line, when no line end closed it.
    void finish();

private:
    void line(QByteArray bytes);

    const qsizetype m_longest;
    const std::function<void(const QString&)> m_take;
    QByteArray m_rest;
};

// "Datei <path> kann nicht geöffnet werden. <reason>"
Failure logFileUnreadable(const QString& fileName, int error);
// "Datei "<path>" kann nicht erstellt werden. <reason>"
Failure logFileUncreatable(const QString& fileName, int error);
