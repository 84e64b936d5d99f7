#include "common/TextFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <cerrno>
#include <utility>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unused codes pass as
// the C1 controls, as Windows reads them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeWindows1252(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.append(value >= 0x80 && value < 0xA0 ? QChar(kCp1252High[value - 0x80])
                                                  : QChar(value));
    }
    return text;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes, bool* valid) {
    // The mark has been taken off already; a second one is content.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (valid != nullptr) {
        *valid = !decoder.hasError();
    }
    return text;
}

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
    const QDir folder = target.absoluteDir();
    const QString pattern = u'.' + target.fileName() + QStringLiteral(".??????");
    for (const QString& name : folder.entryList({pattern}, QDir::Files | QDir::Hidden)) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlink(path.constData());
        }
    }
}

// What the programs write (settings, what people copied, what the cleaners reported) is
// the user's own business: new files are private.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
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

DecodedText decodeText(const QByteArray& bytes) {
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) {
        return {decodeWith(QStringConverter::Utf8, view.sliced(3), nullptr), TextEncoding::Utf8Bom};
    }
    if (view.startsWith("\xFF\xFE")) {
        return {decodeWith(QStringConverter::Utf16LE, view.sliced(2), nullptr),
                TextEncoding::Utf16LE};
    }
    if (view.startsWith("\xFE\xFF")) {
        return {decodeWith(QStringConverter::Utf16BE, view.sliced(2), nullptr),
                TextEncoding::Utf16BE};
    }
    bool valid = false;
    QString text = decodeWith(QStringConverter::Utf8, view, &valid);
    if (valid) {
        return {std::move(text), TextEncoding::Utf8};
    }
    return {decodeWindows1252(bytes), TextEncoding::Windows1252};
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + text.toUtf8();
        case TextEncoding::Utf16LE: {
            QStringEncoder encoder(QStringConverter::Utf16LE);
            return "\xFF\xFE" + QByteArray(encoder.encode(text));
        }
        case TextEncoding::Utf16BE: {
            QStringEncoder encoder(QStringConverter::Utf16BE);
            return "\xFE\xFF" + QByteArray(encoder.encode(text));
        }
        case TextEncoding::Utf8:
        case TextEncoding::Windows1252:
            // UTF-8 holds every character; an old file comes back in it.
            break;
    }
    return text.toUtf8();
}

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
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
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

int replaceFile(const QString& path, const QByteArray& bytes) {
    return replaceFileWith(path, [&bytes](int fd) { return writeAll(fd, bytes); });
}

int replaceFileWith(const QString& path, const std::function<int(int fd)>& write) {
    // Writing through a link keeps the link and changes the file it names.
    QByteArray targetName;
    if (const int refused = resolveForWriting(path, targetName); refused != 0) {
        return refused;
    }
    const QString target = QFile::decodeName(targetName);

    mode_t mode = newFileMode();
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
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return errno;
    }
    int error = write(fd.get());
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
