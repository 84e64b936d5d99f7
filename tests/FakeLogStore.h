#pragma once

#include <memory>
#include <vector>

#include "common/LogStore.h"
#include "platform/Files.h"

// A disk for a kept log in memory, which the test fills, makes read-only, and changes as
// other programs do (a note appended, the file moved away, truncated, removed, a folder in
// its place). It fails as the disk does: a write that does not fit writes what fits and
// then fails; a read-only file refuses to be opened or replaced, but a file opened before
// takes appends; a file removed while open takes them into nowhere.
struct FakeDisk {
    struct File {
        QByteArray bytes;
        bool linked = true;
    };
    std::shared_ptr<File> named;
    // Files moved away, truncated copies and removed files: their lines are theirs.
    std::vector<std::shared_ptr<File>> away;
    bool folder = false;
    bool readOnly = false;
    qint64 capacity = std::numeric_limits<qint64>::max();

    qint64 free() const {
        const qint64 used = named ? named->bytes.size() : 0;
        return capacity == std::numeric_limits<qint64>::max() ? capacity : capacity - used;
    }
    bool faulty() const {
        return folder || readOnly || capacity != std::numeric_limits<qint64>::max();
    }

    // What other programs do.
    void appendNote(const QByteArray& bytes) {
        if (folder) {
            return;
        }
        if (!named) {
            named = std::make_shared<File>();
        }
        named->bytes += bytes;
    }
    void moveAway() {
        if (named) {
            away.push_back(named);
            named = std::make_shared<File>();
        }
    }
    void copyTruncate() {
        if (named) {
            away.push_back(std::make_shared<File>(File{named->bytes, true}));
            named->bytes.clear();
        }
    }
    void remove() {
        if (named) {
            named->linked = false;
            away.push_back(named);
            named.reset();
        }
    }
};

class FakeLogStore final : public LogStore {
public:
    explicit FakeLogStore(std::shared_ptr<FakeDisk> disk) : m_disk(std::move(disk)) {}

    int size(qint64& bytes) override {
        if (m_disk->folder) {
            return platform::error::isFolder;
        }
        if (!m_disk->named) {
            return platform::error::notFound;
        }
        bytes = m_disk->named->bytes.size();
        return 0;
    }
    int read(qint64 from, qint64 count, QByteArray& bytes) override {
        qint64 total = 0;
        if (const int error = size(total); error != 0) {
            return error;
        }
        bytes = m_disk->named->bytes.mid(from, count);
        return 0;
    }
    int replace(const std::function<int(const Put&)>& write) override {
        if (m_disk->folder) {
            return platform::error::isFolder;
        }
        if (m_disk->readOnly && m_disk->named) {
            return platform::error::accessDenied;
        }
        QByteArray written;
        const int error = write([&](const QByteArray& bytes) {
            // The old file stays until the new one is complete.
            if (written.size() + bytes.size() > m_disk->free()) {
                return kNoSpace;
            }
            written += bytes;
            return 0;
        });
        if (error != 0) {
            return error;
        }
        if (m_disk->named) {
            m_disk->named->linked = false;
        }
        m_disk->named = std::make_shared<FakeDisk::File>(FakeDisk::File{written, true});
        return 0;
    }
    int open() override {
        if (m_opened) {
            return 0;
        }
        if (m_disk->folder) {
            return platform::error::isFolder;
        }
        if (m_disk->readOnly && m_disk->named) {
            return platform::error::accessDenied;
        }
        if (!m_disk->named) {
            m_disk->named = std::make_shared<FakeDisk::File>();
        }
        m_opened = m_disk->named;
        return 0;
    }
    bool isOpen() const override { return m_opened != nullptr; }
    int look(qint64& bytes) override {
        if (!m_opened->linked) {
            return platform::error::notFound;
        }
        bytes = m_opened->bytes.size();
        return 0;
    }
    bool stillNamed() override { return m_opened == m_disk->named; }
    int append(const QByteArray& bytes) override {
        const bool counted = m_opened == m_disk->named;
        const qint64 room = counted ? m_disk->free() : std::numeric_limits<qint64>::max();
        if (bytes.size() > room) {
            m_opened->bytes += bytes.left(room);
            return kNoSpace;
        }
        m_opened->bytes += bytes;
        return 0;
    }
    void truncate(qint64 bytes) override { m_opened->bytes.truncate(bytes); }
    void sync() override {}
    void close() override { m_opened.reset(); }

    int spill(const QByteArray& bytes) override {
        m_spill += bytes;
        return 0;
    }
    int readSpill(qint64 from, qint64 count, QByteArray& bytes) override {
        bytes = m_spill.mid(from, count);
        return 0;
    }
    void clearSpill() override { m_spill.clear(); }

    static constexpr int kNoSpace = 28;

private:
    std::shared_ptr<FakeDisk> m_disk;
    std::shared_ptr<FakeDisk::File> m_opened;
    QByteArray m_spill;
};
