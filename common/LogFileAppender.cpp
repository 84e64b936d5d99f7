#include "common/LogFileAppender.h"

#include <QFile>
#include <utility>

#include "common/Failure.h"
#include "common/LogFile.h"
#include "platform/Files.h"

namespace {

constexpr int kSyncDelayMs = 1000;
constexpr qsizetype kMaxWaiting = 4 << 20;
constexpr int kLookIntervalMs = 250;

}  // namespace

LogFileAppender::LogFileAppender(QString fileName) : m_fileName(std::move(fileName)) {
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
        return platform::error::accessDenied;
    }
    if (m_file.isOpen()) {
        return 0;
    }
    QByteArray name;
    if (const int refused = platform::resolveForWriting(m_fileName, name); refused != 0) {
        return refused;
    }
    if (!m_encodingKnown && QFile::exists(m_fileName)) {
        try {
            convertOldLogFile(m_fileName);
        } catch (const Failure&) {
            return platform::error::ioFailed;
        }
    }
    m_encodingKnown = true;
    if (const int failed = m_file.open(name); failed != 0) {
        return failed;
    }
    m_openedPath = name;
    m_size = m_file.openedSize();
    // A file whose last line is open (written by hand) gets its line break first.
    if (m_file.lastByte(m_size) != '\n') {
        if (const int failed = m_file.write("\r\n"); failed != 0) {
            close();
            return failed;
        }
        m_size += 2;
    }
    return 0;
}

bool LogFileAppender::stillTheFile(Look look) {
    if (!m_file.unchanged(m_size)) {
        return false;
    }
    // Looking the file up by its name costs more than the append itself: between saves
    // and loads it is done a few times a second, not at every line. A file removed,
    // truncated or written by another is seen at once; lines written meanwhile into a
    // file that was moved away (rotated) are in that file.
    const auto now = std::chrono::steady_clock::now();
    if (look == Look::WhenDue && now < m_nextLook) {
        return true;
    }
    m_nextLook = now + std::chrono::milliseconds(kLookIntervalMs);
    return m_file.isNamed(m_openedPath);
}

void LogFileAppender::noticeOutsideChange(Look look) {
    if (m_file.isOpen() && !stillTheFile(look)) {
        close();
        m_changedOutside = true;
        m_encodingKnown = false;
    }
}

bool LogFileAppender::changedOutside() {
    noticeOutsideChange(Look::Now);
    return std::exchange(m_changedOutside, false);
}

int LogFileAppender::prepare() {
    return open();
}

qint64 LogFileAppender::size() {
    noticeOutsideChange(Look::Now);
    return open() == 0 ? m_size : -1;
}

int LogFileAppender::write(const QByteArray& bytes) {
    noticeOutsideChange(Look::WhenDue);
    int error = open();
    if (error == 0) {
        error = m_file.write(bytes);
        if (error != 0) {
            // A line cut off by a full disk is taken back: it was not answered and must not
            // stand in the log. Should that fail too, the next open ends it first.
            m_file.truncate(m_size);
            close();
        } else {
            m_size += bytes.size();
        }
    }
    return error;
}

int LogFileAppender::appendForView(const QString& line, bool& tell) {
    const std::lock_guard held(m_mutex);
    const int error = write(line.toUtf8() + "\r\n");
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
    return m_waitingCharacters.load(std::memory_order_relaxed) > kMaxWaiting;
}

QStringList LogFileAppender::takeForView() {
    m_waitingCharacters = 0;
    if (!m_forView.isEmpty()) {
        syncSoon();
    }
    return std::exchange(m_forView, {});
}

bool LogFileAppender::append(const QStringList& lines) {
    if (lines.isEmpty()) {
        return true;
    }
    if (write(encodeLogLines(lines)) != 0) {
        return false;
    }
    m_failing = false;
    syncSoon();
    return true;
}

void LogFileAppender::syncSoon() {
    if (!m_syncTimer.isActive()) {
        m_syncTimer.start();
    }
}

void LogFileAppender::release() {
    sync();
    close();
}

void LogFileAppender::fileReplaced() {
    m_syncTimer.stop();
    close();
    m_encodingKnown = true;
}

void LogFileAppender::setWritable(bool writable) {
    m_writable = writable;
}

void LogFileAppender::sync() {
    m_file.sync();
}

void LogFileAppender::close() {
    m_file.close();
}
