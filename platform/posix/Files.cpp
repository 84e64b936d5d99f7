#include "platform/Files.h"
#include "platform/TemporaryFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <limits>
#include <utility>

namespace platform {

namespace error {
const int notFound = ENOENT;
const int accessDenied = EACCES;
const int tooBig = EFBIG;
const int ioFailed = EIO;
const int notAFile = EINVAL;
const int isFolder = EISDIR;
const int moved = ESTALE;
}  // namespace error

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// What `fd` holds from `from` on, up to `maxBytes` (tooBig beyond). 0 or the error.
int readFrom(int fd, qint64 from, QByteArray& bytes,
             qint64 maxBytes = std::numeric_limits<qint64>::max()) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, from + bytes.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (bytes.size() + got > maxBytes) {
            return EFBIG;
        }
        bytes.append(buffer, got);
    }
}

}  // namespace

int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

namespace {

// A save killed between creating its temporary file and renaming it leaves the file
// behind; the next save of the same file takes it away. Saves of one file never run at
// the same time: the settings file's are locked, each log file has one program.
void removeStaleTemporaries(const QFileInfo& target) {
    for (const QString& left : leftTemporaries(target)) {
        const QByteArray path = QFile::encodeName(left);
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlink(path.constData());
        }
    }
}

// What the programs write (settings, what people copied, what the cleaners reported) is
// the user's own business: new files are private.
mode_t newFileMode(mode_t wanted) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return wanted & ~mask;
}

// The kernel's rule for protected links: in a sticky folder that everyone can write, a
// link is followed only when the user or the folder's owner made it. Another local user
// could otherwise plant a link there that makes us write into a file of our own choosing.
bool mayFollow(const struct stat& link, const QByteArray& folder) {
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0) {
        return false;
    }
    const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : path.left(slash);
}

}  // namespace

int resolveForWriting(const QString& path, QByteArray& resolved) {
    // One link at a time, so that the rule is asked for each of a chain of links.
    constexpr int kMaxLinks = 40;
    resolved = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(resolved.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return 0;
        }
        const QByteArray folder = folderOf(resolved);
        if (!mayFollow(info, folder)) {
            return EACCES;
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(resolved.constData(), target.data(), target.size());
        if (size < 0) {
            return errno;
        }
        target.truncate(size);
        resolved = target.startsWith('/') ? target : folder + '/' + target;
    }
    return ELOOP;
}

int readWholeFile(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return errno;
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(info.st_mode)) {
        return EINVAL;
    }
    if (info.st_size > maxBytes) {
        return EFBIG;
    }
    return readFrom(fd.get(), 0, bytes, maxBytes);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Before the rename: the name still names the file the content was made from (none only
// when none was there and nothing of one was known), and what it gained goes into the new one.
int takeUp(int old, const QByteArray& target, int fd, Carry& carry) {
    struct stat named {};
    const bool isNamed = ::stat(target.constData(), &named) == 0;
    struct stat opened {};
    // Truncated (copied away and emptied), it no longer holds what the content was made of.
    if (old < 0 ? isNamed || carry.known > 0
                : !isNamed || ::fstat(old, &opened) != 0 || !sameFile(opened, named) ||
                      opened.st_size < carry.known) {
        return error::moved;
    }
    if (old < 0) {
        return 0;
    }
    QByteArray gained;
    if (const int error = readFrom(old, carry.known, gained); error != 0) {
        return error;
    }
    return putCarried(fd, gained, carry);
}

// After the rename: a writer that opened the old file before it may still have written.
void takeUpLate(int old, const QByteArray& target, Carry& carry) {
    QByteArray late;
    if (readFrom(old, carry.known + carry.taken, late) != 0 || late.isEmpty()) {
        return;
    }
    const Descriptor fd(::open(target.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() >= 0 && putCarried(fd.get(), late, carry) == 0) {
        ::fsync(fd.get());
    }
}

}  // namespace

void removeLeftTemporaries(const QString& path) {
    QByteArray target;
    if (resolveForWriting(path, target) == 0) {
        removeStaleTemporaries(QFileInfo(QFile::decodeName(target)));
    }
}

int replaceFileWith(const QString& path, const std::function<int(int fd)>& write, NewFile newFile,
                    Carry* carry) {
    // Writing through a link keeps the link and changes the file it names.
    QByteArray targetName;
    if (const int refused = resolveForWriting(path, targetName); refused != 0) {
        return refused;
    }
    const QString target = QFile::decodeName(targetName);

    mode_t mode = newFileMode(newFile == NewFile::ReadableByAll ? 0644 : kNewFileMode);
    struct stat existing {};
    if (::stat(targetName.constData(), &existing) == 0) {
        // A file without any write permission is write-protected, for root as well.
        if ((existing.st_mode & 0222) == 0) {
            return EACCES;
        }
        if (::access(targetName.constData(), W_OK) != 0) {
            return errno;
        }
        mode = existing.st_mode & 07777;
    }

    const QFileInfo targetInfo(target);
    removeStaleTemporaries(targetInfo);
    QByteArray temporary = QFile::encodeName(temporaryName(targetInfo, QStringLiteral("XXXXXX")));
    // Held from before the content is made, so that what others append to it meanwhile is
    // still read after the rename.
    const Descriptor old(carry != nullptr ? ::open(targetName.constData(),
                                                   O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)
                                          : -1);
    if (carry != nullptr && old.get() < 0 && errno != ENOENT) {
        return errno;
    }
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return errno;
    }
    int error = write(fd.get());
    if (error == 0 && carry != nullptr) {
        error = takeUp(old.get(), targetName, fd.get(), *carry);
    }
    if (error == 0 && ::fchmod(fd.get(), mode) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (error == 0 && ::close(fd.release()) != 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.constData(), targetName.constData()) != 0) {
        error = errno;
    }
    if (error == 0 && carry != nullptr && old.get() >= 0) {
        takeUpLate(old.get(), targetName, *carry);
    }
    // The rename is kept by the disk only once the folder is.
    if (error == 0) {
        const Descriptor folder(
            ::open(folderOf(targetName).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0) {
            ::fsync(folder.get());
        }
    }
    if (error != 0) {
        ::unlink(temporary.constData());
    }
    return error;
}

int AppendFile::open(const QByteArray& resolved) {
    close();
    const int fd =
        ::open(resolved.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kNewFileMode);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    m_fd = fd;
    return 0;
}

void AppendFile::truncate(qint64 size) {
    [[maybe_unused]] const int cut = ::ftruncate(m_fd, size);
}

// Asks for the size and the links alone: a look that reads the file's times makes the
// kernel (multigrain time stamps) give the next append a fine-grained time and write the
// file's inode anew, which costs that append more than the look itself.
int AppendFile::look(qint64& size) const {
    struct statx opened {};
    if (::statx(m_fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_NLINK,
                &opened) != 0) {
        return errno;
    }
    if (opened.stx_nlink == 0) {
        return ENOENT;
    }
    size = static_cast<qint64>(opened.stx_size);
    return 0;
}

bool AppendFile::isNamed(const QByteArray& resolved) const {
    struct stat opened {};
    struct stat named {};
    return ::fstat(m_fd, &opened) == 0 && ::stat(resolved.constData(), &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

void AppendFile::sync() {
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
    }
}

void AppendFile::close() {
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
    }
}

// The folder, unlike the files in it, is never replaced.
FolderLock::FolderLock(const QString& folder)
    : m_handle(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_handle >= 0) {
        ::flock(static_cast<int>(m_handle), LOCK_EX);
    }
}

FolderLock::~FolderLock() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
    }
}

bool folderWritable(const QString& folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

bool isSystemFolder(const QString& folder) {
    return folder.startsWith(QStringLiteral("/usr/")) ||
           folder.startsWith(QStringLiteral("/opt/")) || folder == QStringLiteral("/bin") ||
           folder == QStringLiteral("/sbin");
}

namespace {

// $XDG_<kind>_HOME; `fallback` under the home folder when unset.
QString xdgFolder(const char* variable, const QString& fallback) {
    const QString base = qEnvironmentVariable(variable);
    return base.startsWith(u'/') ? base : QDir::homePath() + u'/' + fallback;
}

}  // namespace

QString userSettingsFolder() {
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString userStateFolder() {
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

std::optional<QString> policyValue(const QString&, const QString&) {
    // The administrator's settings are files here: presetFolders().
    return std::nullopt;
}

QStringList presetFolders() {
    // As the XDG base directories have it: relative entries are ignored, and an empty or
    // unset list means /etc/xdg.
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':')) {
        if (folder.startsWith(u'/')) {
            folders << QDir::cleanPath(folder);
        }
    }
    return folders.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : folders;
}

}  // namespace platform
