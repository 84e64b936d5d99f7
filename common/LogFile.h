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
// the whole file; `skipped` counts the older lines before them.
struct LogTail {
    QStringList lines;
    qsizetype skipped = 0;
};
LogTail loadLogFileTail(const QString& fileName, qsizetype maxCharacters);

// Like saveLogFile, but the file's first `headLines` lines stay in front of the lines, as
// they are, read and written a piece at a time.
void saveLogFileAfterHead(const QString& fileName, qsizetype headLines, const QStringList& lines);
