#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "platform/Files.h"

// The files a kept log lives in, behind one interface, so that a test can put a disk that
// fills, a file turned read-only or another program's hand in between. Errors are the
// system's codes (platform/Files.h).
class LogStore {
public:
    virtual ~LogStore() = default;

    // The log file by its name: 0 with its size; notFound; or why it cannot be read (a
    // folder or a device in its place among them).
    virtual int size(qint64& bytes) = 0;
    // Up to `count` bytes from `from`, by the name; fewer at the end.
    virtual int read(qint64 from, qint64 count, QByteArray& bytes) = 0;
    // Replaces the whole file with what `write` puts, so that it is either the old or the
    // new content; `write` returns 0 or the first error `put` gave. What others append to
    // the old file meanwhile, and a file that changed hands, as platform::replaceFileWith
    // takes them up with `carry`. The open file (below) is closed first; a file opened
    // that no longer has the name fails with error::moved.
    using Put = std::function<int(const QByteArray&)>;
    virtual int replace(const std::function<int(const Put& put)>& write,
                        platform::Carry& carry) = 0;
    // Removes what a replace killed before its end left beside the file.
    virtual void removeLeftovers() = 0;

    // The open file: appends go to its end, and through it a change by another program is
    // seen. Open makes the file when it is missing.
    virtual int open() = 0;
    virtual bool isOpen() const = 0;
    // 0 with the open file's size while it is still linked; notFound once it was removed.
    virtual int look(qint64& bytes) = 0;
    // The name still names the open file (it was not moved away).
    virtual bool stillNamed() = 0;
    // Every byte or an error; what a failed append left is taken back by truncate.
    virtual int append(const QByteArray& bytes) = 0;
    virtual void truncate(qint64 bytes) = 0;
    // Asks the disk to keep what was appended.
    virtual void sync() = 0;
    virtual void close() = 0;

    // A place for the lines that left a view saved only now and then, until the next save;
    // it goes with the program.
    virtual int spill(const QByteArray& bytes) = 0;
    virtual int readSpill(qint64 from, qint64 count, QByteArray& bytes) = 0;
    virtual void clearSpill() = 0;
};

// The log file `fileName` on the disk, its spill in the system's temporary folder.
std::unique_ptr<LogStore> diskLogStore(const QString& fileName);
