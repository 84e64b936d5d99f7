#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/LogStore.h"
#include "platform/Files.h"

// A disk for a kept log in memory, which the test fills, makes read-only, and changes as
// other programs do (a note appended, the file moved away, truncated, removed, a folder in
// its place). It fails as the disk does: a write that does not fit writes what fits and
// then fails; a read-only file refuses to be opened or replaced, but a file opened before
// takes appends; a file removed while open takes them into nowhere.
//
// The world acts in the middle of the log's work too: `at` is called at each point where
// the log's file work meets the disk (before each read, write, open, sync, close, and right
// before a replace renames its new file over the old), where a test lets others act.
struct FakeDisk {
    enum class Point { Size, Read, Put, Rename, Open, Look, Append, Sync, Close };
    std::function<void(Point)> at;
    void reach(Point point) const {
        if (at) {
            at(point);
        }
    }

    struct File {
        QByteArray bytes;
        bool linked = true;
        // Where an append that did not fit began, until it is taken back.
        qint64 tornAt = -1;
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
    // The disk full up to the file as it is.
    void fill() { capacity = named ? named->bytes.size() : 0; }
    // The file's last line has no line break.
    bool endsOpen() const {
        return named && !named->bytes.isEmpty() && !named->bytes.endsWith('\n') &&
               !named->bytes.endsWith('\r');
    }
    bool faulty() const {
        return folder || readOnly || capacity != std::numeric_limits<qint64>::max();
    }

    // What other programs do. A note that does not fit on the disk fails for them as well.
    bool appendNote(const QByteArray& bytes) {
        if (folder || bytes.size() > free()) {
            return false;
        }
        if (!named) {
            named = std::make_shared<File>();
        }
        named->bytes += bytes;
        return true;
    }
    void moveAway() {
        if (named) {
            away.push_back(named);
            named = std::make_shared<File>();
        }
    }
    void copyTruncate() {
        if (named) {
            away.push_back(std::make_shared<File>(*named));
            named->bytes.clear();
            named->tornAt = -1;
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
        m_disk->reach(FakeDisk::Point::Size);
        return sizeNow(bytes);
    }
    int read(qint64 from, qint64 count, QByteArray& bytes) override {
        m_disk->reach(FakeDisk::Point::Read);
        qint64 total = 0;
        if (const int error = sizeNow(total); error != 0) {
            return error;
        }
        bytes = m_disk->named->bytes.mid(from, count);
        return 0;
    }
    // As on the disk: the old file is held from the start; what it gains until the rename
    // goes into the new one, and a file that changed hands is not replaced.
    int replace(const std::function<int(const Put&)>& write, platform::Carry& carry) override {
        if (m_disk->folder) {
            return platform::error::isFolder;
        }
        if (m_disk->readOnly && m_disk->named) {
            return platform::error::accessDenied;
        }
        // The file the log holds open is the one the content was made from.
        if (m_opened && m_opened != m_disk->named) {
            return platform::error::moved;
        }
        close();
        const std::shared_ptr<FakeDisk::File> old = m_disk->named;
        QByteArray written;
        const auto put = [&](const QByteArray& bytes) {
            m_disk->reach(FakeDisk::Point::Put);
            // The old file stays until the new one is complete.
            if (written.size() + bytes.size() > m_disk->free()) {
                return kNoSpace;
            }
            written += bytes;
            return 0;
        };
        if (const int error = write(put); error != 0) {
            return error;
        }
        m_disk->reach(FakeDisk::Point::Rename);
        if (m_disk->named != old || (old ? old->bytes.size() < carry.known : carry.known > 0)) {
            return platform::error::moved;
        }
        if (old) {
            const QByteArray gained = old->bytes.mid(carry.known);
            if (!gained.isEmpty()) {
                const QByteArray bytes = carry.convert(gained);
                if (const int error = put(bytes); error != 0) {
                    return error;
                }
                carry.taken = gained.size();
                carry.added = bytes.size();
            }
            old->linked = false;
        }
        m_disk->named = std::make_shared<FakeDisk::File>(FakeDisk::File{written, true});
        return 0;
    }
    void removeLeftovers() override {}
    int open() override {
        if (m_opened) {
            return 0;
        }
        m_disk->reach(FakeDisk::Point::Open);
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
        m_disk->reach(FakeDisk::Point::Look);
        if (!m_opened->linked) {
            return platform::error::notFound;
        }
        bytes = m_opened->bytes.size();
        return 0;
    }
    bool stillNamed() override { return m_opened == m_disk->named; }
    int append(const QByteArray& bytes) override {
        m_disk->reach(FakeDisk::Point::Append);
        const bool counted = m_opened == m_disk->named;
        const qint64 room = counted ? m_disk->free() : std::numeric_limits<qint64>::max();
        if (bytes.size() > room) {
            if (room > 0) {
                m_opened->tornAt = m_opened->bytes.size();
            }
            m_opened->bytes += bytes.left(room);
            return kNoSpace;
        }
        m_opened->bytes += bytes;
        return 0;
    }
    void truncate(qint64 bytes) override {
        m_opened->bytes.truncate(bytes);
        if (m_opened->tornAt >= m_opened->bytes.size()) {
            m_opened->tornAt = -1;
        }
    }
    void sync() override { m_disk->reach(FakeDisk::Point::Sync); }
    void close() override {
        if (m_opened) {
            m_disk->reach(FakeDisk::Point::Close);
        }
        m_opened.reset();
    }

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
    int sizeNow(qint64& bytes) const {
        if (m_disk->folder) {
            return platform::error::isFolder;
        }
        if (!m_disk->named) {
            return platform::error::notFound;
        }
        bytes = m_disk->named->bytes.size();
        return 0;
    }

    std::shared_ptr<FakeDisk> m_disk;
    std::shared_ptr<FakeDisk::File> m_opened;
    QByteArray m_spill;
};
