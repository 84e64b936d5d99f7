#pragma once

#include <QFile>
#include <QString>

// A memory figure of a process from /proc, in KiB ("self" for this one): "VmRSS" the
// resident memory now, "VmHWM" its peak; -1 when unknown.
inline long memoryKiB(const QString& pid = QStringLiteral("self"),
                      const QByteArray& field = "VmRSS") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

inline long residentKiB(const QString& pid = QStringLiteral("self")) {
    return memoryKiB(pid);
}
