#include "platform/Files.h"

#include <QDir>

#include "platform/TemporaryFiles.h"

namespace platform {

QString temporaryName(const QFileInfo& target, const QString& letters) {
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.' + letters;
}

QStringList leftTemporaries(const QFileInfo& target) {
    // Compared by hand, not with a name filter: a filter matches through a regular
    // expression, and the MinGW build of Qt crashes freeing its per-thread stack when a
    // thread that saved a file ends.
    const QString front = u'.' + target.fileName() + u'.';
    const QDir folder = target.absoluteDir();
    QStringList paths;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (name.size() == front.size() + 6 && name.startsWith(front, Qt::CaseInsensitive)) {
            paths.append(folder.filePath(name));
        }
    }
    return paths;
}

int putCarried(int fd, const QByteArray& gained, Carry& carry) {
    if (gained.isEmpty()) {
        return 0;
    }
    const QByteArray bytes = carry.convert(gained);
    if (const int error = writeAll(fd, bytes); error != 0) {
        return error;
    }
    carry.taken += gained.size();
    carry.added += bytes.size();
    return 0;
}

int replaceFile(const QString& path, const QByteArray& bytes, NewFile newFile) {
    return replaceFileWith(
        path, [&bytes](int fd) { return writeAll(fd, bytes); }, newFile);
}

}  // namespace platform
