#include "platform/desktop/SessionAtoms.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// The start time of a process in clock ticks since boot; with the process id it names
// one process even when the id is used again later.
QByteArray processStartTime(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it do not.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return {};
    }
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line is the 20th after the command name.
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

QByteArray ownerRecord() {
    const pid_t self = getpid();
    return QByteArray::number(self) + ' ' + processStartTime(self) + '\n';
}

bool ownerRuns(const QByteArray& record) {
    const QList<QByteArray> parts = record.trimmed().split(' ');
    if (parts.size() != 2) {
        return false;
    }
    bool ok = false;
    const int pid = parts.at(0).toInt(&ok);
    if (!ok || pid <= 0) {
        return false;
    }
    const QByteArray started = processStartTime(pid);
    return !started.isEmpty() && started == parts.at(1);
}

// A mark counts only when it is our own file: another user must not be able to keep the
// programs from starting by placing one.
QByteArray readRecord(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    QByteArray record(256, Qt::Uninitialized);
    struct stat info {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
        got = ::read(fd, record.data(), record.size());
    }
    ::close(fd);
    record.truncate(std::max<ssize_t>(got, 0));
    return record;
}

// A folder that only this user can change.
bool isPrivateFolder(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 0022) == 0;
}

// Atom names are given by the programs, but they become file names: keep them to one
// plain name inside the folder.
QString fileNameFor(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c.isLetterOrNumber() || QStringLiteral(" []-_.").contains(c)) {
            out += c;
        } else {
            out += QStringLiteral("%%%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        }
    }
    if (out.startsWith(u'.')) {
        out.replace(0, 1, QStringLiteral("%002e"));
    }
    return out + QStringLiteral(".atom");
}

class FolderLock {
public:
    explicit FolderLock(const QString& folder) {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

SessionAtoms::SessionAtoms(QString folder) : m_folder(std::move(folder)) {}

QString SessionAtoms::defaultFolder() {
    // The session's runtime folder when it is really ours; otherwise (a cron job, su, a
    // runtime folder others can write) the user's cache folder. Never a folder in the
    // shared temp directory, whose name another user could take first.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateFolder(runtime)) {
        return QFile::decodeName(runtime) + QStringLiteral("/qob-atoms");
    }
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.startsWith(u'/')) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    QDir().mkpath(cache);
    return cache + QStringLiteral("/qob-atoms");
}

std::uint16_t SessionAtoms::numberOf(const QString& name) {
    // String atoms live in 0xC000..0xFFFF; every program computes the same number.
    std::uint32_t hash = 2166136261u;
    for (const QChar c : name.toCaseFolded()) {
        hash = (hash ^ c.unicode()) * 16777619u;
    }
    return static_cast<std::uint16_t>(0xC000u | (hash & 0x3FFFu));
}

QString SessionAtoms::entryPath(const QString& name) const {
    return m_folder + u'/' + fileNameFor(name.toCaseFolded());
}

bool SessionAtoms::prepareFolder() const {
    const QByteArray path = QFile::encodeName(m_folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return isPrivateFolder(path);
}

std::uint16_t SessionAtoms::find(const QString& name) const {
    // Another user's folder must not decide for us.
    if (!isPrivateFolder(QFile::encodeName(m_folder))) {
        return 0;
    }
    return ownerRuns(readRecord(entryPath(name))) ? numberOf(name) : 0;
}

std::optional<std::uint16_t> SessionAtoms::claim(const QString& name) {
    if (!prepareFolder()) {
        return 0;
    }
    FolderLock lock(m_folder);
    if (!lock.held()) {
        return 0;
    }
    const QString path = entryPath(name);
    const std::uint16_t number = numberOf(name);
    const QByteArray record = readRecord(path);
    if (record == ownerRecord()) {
        return number;
    }
    if (ownerRuns(record)) {
        return std::nullopt;
    }
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ownerRecord()) < 0 ||
        !file.flush()) {
        return 0;
    }
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) !=
        0) {
        return 0;
    }
    m_added[number] = name;
    return number;
}

void SessionAtoms::remove(std::uint16_t atom) {
    const auto found = m_added.find(atom);
    if (found == m_added.end()) {
        return;
    }
    const QString path = entryPath(found->second);
    m_added.erase(found);
    FolderLock lock(m_folder);
    if (readRecord(path) == ownerRecord()) {
        QFile::remove(path);
    }
}

}  // namespace platform
