#include "platform/Files.h"

namespace platform {

int replaceFile(const QString& path, const QByteArray& bytes) {
    return replaceFileWith(path, [&bytes](int fd) { return writeAll(fd, bytes); });
}

}  // namespace platform
