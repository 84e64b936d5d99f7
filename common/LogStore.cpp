/*
 * Keeps a log on disk through two separate paths. Size checks, reads and replacements go by the
 * file's name, while appends, truncation and syncing go through one handle that stays open between
 * calls. Opening stores the resolved path, which later checks compare with the handle to learn
 * whether the file was moved away. A temporary file beside these holds spilled lines, with its own
 * byte count marking how much of it is complete.
 */
#include "common/LogStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "platform/Files.h"

namespace {

class DiskLogStore final : public LogStore {
public:
    explicit DiskLogStore(QString fileName) : m_fileName(std::move(fileName)) {}

    int size(qint64& bytes) override {
        const QFileInfo info(m_fileName);
        // A link that names nothing: no file, as for any other program.
        if (!info.exists()) {
            return platform::error::notFound;
        }
        if (info.isDir()) {
            return platform::error::isFolder;
        }
        if (!info.isFile()) {
            return platform::error::notAFile;
        }
        bytes = info.size();
        return 0;
    }

    int read(qint64 from, qint64 count, QByteArray& bytes) override {
        qint64 total = 0;
        // Asked first so that a missing file, folder or device gets its own code; a failure to
        // open after this is reported as accessDenied.
        if (const int error = size(total); error != 0) {
            return error;
        }
        QFile file(m_fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            return platform::error::accessDenied;
        }
        if (!file.seek(from)) {
            return platform::error::ioFailed;
        }
        // Past the end this gives fewer bytes or none without an error, so a caller reading in
        // pieces must stop on an empty one.
        bytes = file.read(count);
        return file.error() == QFileDevice::NoError ? 0 : platform::error::ioFailed;
    }

    int replace(const std::function<int(const Put&)>& write, platform::Carry& carry) override {
        // The file the log holds open is the one the content was made from; it is closed
        // first, as Windows renames over no file held open.
        if (m_file.isOpen() && !m_file.isNamed(m_resolved)) {
            // Returned before anything is written; toCurrentFormat does not count it as a failed
            // write.
            return platform::error::moved;
        }
        m_file.close();
        // The handle stays closed afterwards, whether this succeeds or fails, so open() must come
        // before the next append.
        return platform::replaceFileWith(
            m_fileName,
            [&](int fd) {
                return write(
                    [fd](const QByteArray& bytes) { return platform::writeAll(fd, bytes); });
            },
            platform::NewFile::Private, &carry);
    }
    void removeLeftovers() override { platform::removeLeftTemporaries(m_fileName); }

    int open() override {
        if (m_file.isOpen()) {
            return 0;
        }
        if (const int refused = platform::resolveForWriting(m_fileName, m_resolved); refused != 0) {
            return refused;
        }
        if (QFileInfo(m_fileName).isDir()) {
            return platform::error::isFolder;
        }
        return m_file.open(m_resolved);
    }
    bool isOpen() const override { return m_file.isOpen(); }
    int look(qint64& bytes) override { return m_file.look(bytes); }
    bool stillNamed() override { return m_file.isNamed(m_resolved); }
    int append(const QByteArray& bytes) override { return m_file.write(bytes); }
    void truncate(qint64 bytes) override { m_file.truncate(bytes); }
    void sync() override { m_file.sync(); }
    void close() override { m_file.close(); }

    int spill(const QByteArray& bytes) override {
        if (!m_spill.isOpen() && !m_spill.open()) {
            return platform::error::accessDenied;
        }
        // readSpill moves the position, so each write has to seek back to the end.
        m_spill.seek(m_spill.size());
        // Flushing makes a full disk show here rather than at a later call.
        if (m_spill.write(bytes) != bytes.size() || !m_spill.flush()) {
            const int error = platform::error::ioFailed;
            // Cuts off a partial write: with 100 bytes complete and 20 of 50 more written, the
            // file returns to 100.
            m_spill.resize(m_spillSize);
            return error;
        }
        m_spillSize += bytes.size();
        return 0;
    }
    int readSpill(qint64 from, qint64 count, QByteArray& bytes) override {
        if (!m_spill.isOpen() || !m_spill.seek(from)) {
            return platform::error::ioFailed;
        }
        bytes = m_spill.read(count);
        // A range may run past the end: with 100 bytes spilled, 50 asked from 80 must give 20. Any
        // other shortfall is an error, as is a start beyond the end.
        return bytes.size() == std::min(count, m_spillSize - from) ? 0 : platform::error::ioFailed;
    }
    void clearSpill() override {
        if (m_spill.isOpen()) {
            // The temporary file stays open and is reused from offset 0.
            m_spill.resize(0);
        }
        m_spillSize = 0;
    }

private:
    const QString m_fileName;
    QByteArray m_resolved;
    platform::AppendFile m_file;
    // Made only when a line leaves a view unsaved; removed when the program ends.
    QTemporaryFile m_spill;
    qint64 m_spillSize = 0;
};

}  // namespace

std::unique_ptr<LogStore> diskLogStore(const QString& fileName) {
    return std::make_unique<DiskLogStore>(fileName);
}
