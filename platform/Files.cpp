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

int replaceFile(const QString& path, const QByteArray& bytes, NewFile newFile) {
    return replaceFileWith(
        path, [&bytes](int fd) { return writeAll(fd, bytes); }, newFile);
}

}  // namespace platform
