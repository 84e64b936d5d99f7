#include "common/LogFileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/LogFile.h"
#include "common/TextFile.h"

namespace {

constexpr int kSyncDelayMs = 1000;

}  // namespace

LogFileAppender::LogFileAppender(QString fileName, QObject* parent)
    : QObject(parent), m_fileName(std::move(fileName)) {
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kSyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] { sync(); });
}

LogFileAppender::~LogFileAppender() {
    sync();
    close();
}

bool LogFileAppender::open() {
    if (m_fd >= 0) {
        return true;
    }
    QByteArray name;
    if (resolveForWriting(m_fileName, name) != 0) {
        return false;
    }
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kNewFileMode);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    char head[2] = {};
    char last = '\n';
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size > 0) {
        const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (reader >= 0) {
            [[maybe_unused]] const ssize_t gotHead = ::pread(reader, head, 2, 0);
            [[maybe_unused]] const ssize_t gotLast = ::pread(reader, &last, 1, info.st_size - 1);
            ::close(reader);
        }
    }
    // Lines in one byte per character cannot follow a UTF-16 file of an older installation;
    // its first save turns it into UTF-8.
    const bool utf16 =
        (head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF');
    if (!regular || utf16) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // A file whose last line is open (written by hand) gets its line break first.
    if (last != '\n' && writeAll(m_fd, "\r\n") != 0) {
        close();
        return false;
    }
    return true;
}

void LogFileAppender::append(const QStringList& lines) {
    if (lines.isEmpty() || !open()) {
        return;
    }
    if (writeAll(m_fd, encodeLogLines(lines)) != 0) {
        close();
        return;
    }
    if (!m_syncTimer.isActive()) {
        m_syncTimer.start();
    }
}

void LogFileAppender::fileReplaced() {
    m_syncTimer.stop();
    close();
}

void LogFileAppender::sync() {
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
    }
}

void LogFileAppender::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
