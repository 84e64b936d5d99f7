#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "server/Workstations.h"

// The overview's figures in the text format that node_exporter's textfile collector reads.
QByteArray metricsText(const WorkstationTable& table, qint64 linesTotal);

// The figures for a monitoring system, in "qob_server.prom" of a folder the administrator
// chose.
//
// Invariant: the file is at every moment absent, or one whole rendering that a write
// handed in; a write that fails leaves the one before (or none) and is never part of the
// file. A failure is said once, until a write goes in again.
class MetricsFile {
public:
    // Writes the whole file at `path` so that it is the old or the new one, never a part:
    // 0 or the error.
    using Replace = std::function<int(const QString& path, const QByteArray& bytes)>;
    static const QString kFileName;

    MetricsFile(const QString& folder, Replace replace);
    // The disk's: the folder is made when missing (it may be one that the service's runtime
    // folder holds, made anew at each boot), and the file is for others to read too (the
    // monitoring system runs as a user of its own).
    static Replace onDisk();

    QString path() const { return m_path; }
    // 0, or the error of a write that failed; `tell` says whether the failure is new.
    int write(const QByteArray& text, bool& tell);

private:
    QString m_path;
    Replace m_replace;
    bool m_failing = false;
};
