#include "common/LogFileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <utility>

#include "common/LogFile.h"
#include "common/TextFile.h"

namespace {

constexpr int kSyncDelayMs = 1000;
constexpr qsizetype kMaxWaiting = 4 << 20;

// The first bytes and the last byte of the file, for what an append must know of it.
struct FileEnds {
    char head[3] = {};
    char last = '\n';
};

FileEnds readEnds(const QByteArray& name, off_t size) {
    FileEnds ends;
    if (size == 0) {
        return ends;
    }
    const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reader >= 0) {
        [[maybe_unused]] const ssize_t gotHead = ::pread(reader, ends.head, 3, 0);
        [[maybe_unused]] const ssize_t gotLast = ::pread(reader, &ends.last, 1, size - 1);
        ::close(reader);
    }
    return ends;
}

}  // namespace

LogFileAppender::LogFileAppender(QString fileName, QObject* parent)
    : QObject(parent), m_fileName(std::move(fileName)) {
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kSyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        const auto held = lock();
        sync();
    });
}

LogFileAppender::~LogFileAppender() {
    sync();
    close();
}

int LogFileAppender::open() {
    if (!m_writable) {
        return EACCES;
    }
    if (m_fd >= 0) {
        return 0;
    }
    QByteArray name;
    if (const int refused = resolveForWriting(m_fileName, name); refused != 0) {
        return refused;
    }
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kNewFileMode);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    const FileEnds ends = readEnds(name, info.st_size);
    // Lines in one byte per character cannot follow a UTF-16 file of an older
    // installation: it is turned into the format written now, whole, before the first
    // line is added.
    const QByteArrayView head(ends.head, 2);
    if (head == "\xFF\xFE" || head == "\xFE\xFF") {
        ::close(fd);
        try {
            saveLogFile(m_fileName, loadLogFile(m_fileName));
        } catch (...) {
            return EIO;
        }
        return open();
    }
    m_fd = fd;
    // A file whose last line is open (written by hand) gets its line break first.
    if (ends.last != '\n') {
        if (const int failed = writeAll(m_fd, "\r\n"); failed != 0) {
            close();
            return failed;
        }
    }
    return 0;
}

int LogFileAppender::write(const QByteArray& bytes) {
    int error = open();
    if (error == 0) {
        error = writeAll(m_fd, bytes);
        if (error != 0) {
            // Opened again, a half-written line is ended first.
            close();
        }
    }
    return error;
}

int LogFileAppender::appendForView(const QString& line, bool& tell) {
    const std::lock_guard held(m_mutex);
    const int error = write(encodeLogLines({line}));
    if (error != 0) {
        tell = !m_failing;
        m_failing = true;
        return error;
    }
    m_failing = false;
    tell = m_forView.isEmpty();
    m_forView.append(line);
    m_waitingCharacters += line.size() + 1;
    return 0;
}

bool LogFileAppender::full() const {
    const std::lock_guard held(m_mutex);
    return m_waitingCharacters > kMaxWaiting;
}

QStringList LogFileAppender::takeForView() {
    m_waitingCharacters = 0;
    if (!m_forView.isEmpty() && !m_syncTimer.isActive()) {
        m_syncTimer.start();
    }
    return std::exchange(m_forView, {});
}

void LogFileAppender::append(const QStringList& lines) {
    if (lines.isEmpty() || write(encodeLogLines(lines)) != 0) {
        return;
    }
    m_failing = false;
    if (!m_syncTimer.isActive()) {
        m_syncTimer.start();
    }
}

void LogFileAppender::fileReplaced() {
    m_syncTimer.stop();
    close();
}

void LogFileAppender::setWritable(bool writable) {
    m_writable = writable;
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
