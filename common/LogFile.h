#pragma once

#include <QString>
#include <QStringList>
#include <limits>

// A log view's lines split as its file keeps them: CR LF, LF or CR ends a line, and a
// line break at the very end makes no empty last line.
QStringList splitLines(const QString& text);

// The log file's lines. Fails with "Datei <path> kann nicht geöffnet werden. <reason>".
QStringList loadLogFile(const QString& fileName);

// Writes every line followed by CR LF, in UTF-8 without a mark; the old file stays whole
// until the new one is complete. Fails with
// "Datei "<path>" kann nicht erstellt werden. <reason>".
void saveLogFile(const QString& fileName, const QStringList& lines);
// Lines [from, to) as the log file holds them: UTF-8, each followed by CR LF.
QByteArray encodeLogLines(const QStringList& lines, qsizetype from = 0,
                          qsizetype to = std::numeric_limits<qsizetype>::max());

// The newest lines of the log file, as many as fit in maxCharacters, read without holding
// the whole file; `offset` is where the first of them begins in the file, in bytes. A file
// in UTF-8 or Windows-1252 (a UTF-16 file is read whole, from offset 0).
struct LogTail {
    QStringList lines;
    qint64 offset = 0;
};
LogTail loadLogFileTail(const QString& fileName, qsizetype maxCharacters);

// Like saveLogFile, but the bytes [from, to) of the file as it is stay in front of the
// lines, read and written a piece at a time.
void saveLogFileAfterBytes(const QString& fileName, qint64 from, qint64 to,
                           const QStringList& lines);

// A log file of an older installation (UTF-16, Windows-1252) becomes the format written
// now, whole: UTF-8 lines ended by CR LF. A UTF-8 file is left as it is. Fails as
// saveLogFile does.
void convertOldLogFile(const QString& fileName);
