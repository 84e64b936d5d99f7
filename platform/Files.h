#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

// The file services both programs build their settings and log files on. Failures are
// the system's error codes, which Platform::errorText turns into the system's text.
namespace platform {

// The codes the programs tell apart or give themselves.
namespace error {
extern const int notFound;
extern const int accessDenied;
extern const int tooBig;
extern const int ioFailed;
extern const int notAFile;
extern const int isFolder;
// The file changed hands while it was being replaced: moved away, removed, or put there
// anew by another program.
extern const int moved;
}  // namespace error

// Reads a whole file; returns 0 or the error. Only a regular file is read (a FIFO or a
// device would hang or never end: notAFile, as is a folder), and one longer than
// maxBytes is refused with tooBig.
int readWholeFile(const QString& path, QByteArray& bytes,
                  qint64 maxBytes = std::numeric_limits<qint64>::max());

// New files the programs write can be read by their user alone.
constexpr unsigned kNewFileMode = 0600;

// The file a write to `path` goes to: links are followed one at a time, each only where
// the system's rule for protected links allows it (accessDenied otherwise). Returns 0 or
// the error.
int resolveForWriting(const QString& path, QByteArray& resolved);

// Replaces the file's content so that it is either the old or the new one, never a part,
// even when the program dies in the middle. A file without write permission is refused
// as the system refuses it. A temporary file that an earlier save left behind when it was
// killed is removed. Returns 0 or the error.
// A new file is the user's alone, unless it is for others to read (figures for a monitoring
// system that runs as a user of its own); an existing file keeps its permissions.
enum class NewFile { Private, ReadableByAll };
int replaceFile(const QString& path, const QByteArray& bytes, NewFile newFile = NewFile::Private);
// What a file others append to (a log) gains while it is replaced: the new file takes it
// up after its own content, until the moment the name changes hands and once more right
// after, so that a line appended meanwhile is not left behind in the old file. When the
// name no longer names the file it named when the replace began (moved away, removed, or
// put there anew), nothing is replaced and the replace fails with error::moved: the new
// content was made from a file that is no longer the one the name stands for.
struct Carry {
    // How many bytes of the old file the new content was made from.
    qint64 known = 0;
    // What the new file takes for the bytes others appended (a log that converts its
    // file's encoding converts their lines too).
    std::function<QByteArray(const QByteArray&)> convert = [](const QByteArray& b) { return b; };
    // Out: how many bytes beyond `known` the new file took up, and what they became there.
    qint64 taken = 0;
    qint64 added = 0;
};
// The same, with the new content written by `write` into the descriptor it is given, for
// content too big to hold; `write` returns 0 or an error.
int replaceFileWith(const QString& path, const std::function<int(int fd)>& write,
                    NewFile newFile = NewFile::Private, Carry* carry = nullptr);
// Removes the temporary files that saves of `path` killed before their rename left beside
// it (the next save would remove them too; a log saved rarely should not keep them).
void removeLeftTemporaries(const QString& path);
// Writes every byte, going on after interruptions; returns 0 or the error.
int writeAll(int fd, const QByteArray& bytes);

// A file written only at its end, kept open between writes.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens or makes the regular file `resolved` names (a name resolveForWriting gave).
    // Returns 0 or the error.
    int open(const QByteArray& resolved);
    bool isOpen() const { return m_fd >= 0; }
    int write(const QByteArray& bytes) { return writeAll(m_fd, bytes); }
    // Takes back what was written beyond `size`.
    void truncate(qint64 size);
    // 0 with the file's size while it is still linked; notFound once it was removed.
    int look(qint64& size) const;
    // True while `resolved` still names the opened file.
    bool isNamed(const QByteArray& resolved) const;
    // Asks the disk to keep what was written.
    void sync();
    void close();

private:
    int m_fd = -1;
};

// Holds a folder locked against other programs' changes to its files (settings) for its
// lifetime; leaves no file of its own behind.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::intptr_t m_handle;
};

bool folderWritable(const QString& folder);
// A folder programs are installed in, which no program of a user writes into.
bool isSystemFolder(const QString& folder);
// Where a user's programs keep their settings and their logs ("QOB" made within it when
// missing).
QString userSettingsFolder();
QString userStateFolder();
// The folders an administrator's settings for all users are in ("QOB" within them), the
// most important first.
QStringList presetFolders();
// A setting an administrator gave every user through the system's policies, where the
// system has them (Windows: HKLM\Software\Policies\<section>, as Group Policy or an MSI
// writes it; a number as its decimal text, an expandable text expanded). Nothing where there
// is none.
std::optional<QString> policyValue(const QString& section, const QString& key);

}  // namespace platform
