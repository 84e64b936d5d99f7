#include "platform/Journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>

namespace platform {

namespace {

// systemd names the stream it gave the service as "device:inode"; standard error may have
// been sent elsewhere since.
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat info {};
    if (stream.isEmpty() || ::fstat(STDERR_FILENO, &info) != 0) {
        return false;
    }
    return stream == QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
                         QByteArray::number(static_cast<qulonglong>(info.st_ino));
}

}  // namespace

void writeDiagnostic(Priority priority, const QString& line) {
    static const bool journal = stderrIsJournal();
    const QByteArray text = line.toLocal8Bit();
    if (journal) {
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(priority), text.constData());
    } else {
        std::fprintf(stderr, "%s\n", text.constData());
    }
    std::fflush(stderr);
}

}  // namespace platform
