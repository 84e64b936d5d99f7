#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// For the file layer of each system: a save writes into a hidden file beside its target,
// named after it with six letters after a dot, and renames that over the target. A save
// killed in between leaves one behind, which the next save of the same file takes away.
namespace platform {

// The temporary file's path, with `letters` (six) at its end.
QString temporaryName(const QFileInfo& target, const QString& letters);
// The paths of the temporary files of `target` that a save may have left.
QStringList leftTemporaries(const QFileInfo& target);

struct Carry;
// Writes what the old file gained, as `carry` converts it, into `fd` and counts it.
// 0 or the error.
int putCarried(int fd, const QByteArray& gained, Carry& carry);

}  // namespace platform
