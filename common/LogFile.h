#pragma once

#include <QString>
#include <QStringList>
#include <limits>

#include "common/Failure.h"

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

// "Datei <path> kann nicht geöffnet werden. <reason>"
Failure logFileUnreadable(const QString& fileName, int error);
// "Datei "<path>" kann nicht erstellt werden. <reason>"
Failure logFileUncreatable(const QString& fileName, int error);
