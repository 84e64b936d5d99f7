#include "platform/Files.h"

#include <QDir>

#include "platform/TemporaryFiles.h"

namespace platform {

QString temporaryName(const QFileInfo& target, const QString& letters) {
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.' + letters;
}

QStringList leftTemporaries(const QFileInfo& target) {
    const QDir folder = target.absoluteDir();
    QStringList paths;
    for (const QString& name : folder.entryList(
             {u'.' + target.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden)) {
        paths.append(folder.filePath(name));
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
