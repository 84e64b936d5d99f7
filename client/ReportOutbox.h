#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

// The file the outbox is kept in, behind one interface, so that a test can fill the disk,
// cut a write short or end the program in the middle of one. Errors are the system's codes
// (platform/Files.h).
class OutboxStore {
public:
    virtual ~OutboxStore() = default;
    // The whole file; notFound when there is none.
    virtual int load(QByteArray& bytes) = 0;
    // Appends every byte to a file of `expectedSize` bytes and asks the disk to keep them,
    // or fails; what a failed append wrote is taken back where the system lets it. A file
    // of another size (removed, cut or written to by someone else) is left as it is:
    // error::ioFailed.
    virtual int append(const QByteArray& bytes, qint64 expectedSize) = 0;
    // Replaces the whole file, so that it is either the old or the new content.
    virtual int replace(const QByteArray& bytes) = 0;
};

std::unique_ptr<OutboxStore> diskOutboxStore(const QString& fileName);

// How much an outbox holds at most.
struct OutboxBound {
    std::size_t reports = 10000;
    qsizetype bytes = 4 << 20;
};

// The reports a cleaner made while its user wanted it online, oldest first, until the
// server has taken each one; kept in a file, so that no end of the program loses one.
//
// Promise:
// 1. Every report put() took leaves through front()/delivered() once, in the order put,
//    unless it was dropped at the bound; then dropped() counts it until dropsTold().
// 2. Once put(), delivered(), dropsTold() or load() has returned, the file holds the
//    queue and the count as they are now, unless fileFailure() says it could not take
//    them: then the next change that succeeds writes the file whole.
// 3. The program may end at any instant: a file cut off in the middle of a record loads
//    as the records before the cut, so a load gives the queue of before or after the
//    change that was being written.
// 4. At most the bound's reports, of its bytes in all, are held: put() drops the oldest
//    beyond that.
//
// Fields: m_queue the reports, oldest first, each as its owner wrote it; m_bytes the sum
// of their sizes; m_dropped the reports dropped and not yet told; m_records the records
// the file holds; m_fileBytes its size; m_failure the error of the last write (or of the
// load), 0 after one succeeded: while it is not, the file is behind the fields and the
// next change writes it whole; m_frontNumber the reports that left the front since the
// load.
class ReportOutbox {
public:
    using Bound = OutboxBound;
    explicit ReportOutbox(std::unique_ptr<OutboxStore> store, Bound bound = {});

    // Takes up what the file holds. A file that cannot be read leaves the outbox empty and
    // the file as it is, until the first change writes it.
    int load();
    // Adds a report; returns the error the file gave, the report is held all the same.
    int put(const QByteArray& line);
    // A notice of the dropped reports, put as a report; the count starts again from 0.
    int putDropNotice(const QByteArray& line);
    bool empty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    const QByteArray& front() const { return m_queue.front(); }
    // Counts the reports that left the front, delivered or dropped: the front while it
    // stays the same one.
    std::uint64_t frontNumber() const { return m_frontNumber; }
    // The oldest report reached the server.
    int delivered();
    qint64 dropped() const { return m_dropped; }
    int fileFailure() const { return m_failure; }

    const std::deque<QByteArray>& reports() const { return m_queue; }
    // Throws std::logic_error when the fields break the invariant above.
    void checkRepresentation() const;

private:
    // Appends the records, or writes the file whole where `mend` asks, where the last write
    // failed, or where the file holds many spent records.
    int write(const QByteArray& records, bool mend = false);
    int add(char kind, const QByteArray& line);
    // The records a whole file holds.
    std::size_t liveRecords() const;
    QByteArray wholeFile() const;
    void popFront();
    // Drops the oldest reports beyond the bound and counts them; the records that say so.
    QByteArray dropBeyondBound();
    bool beyondBound() const { return m_queue.size() > m_bound.reports || m_bytes > m_bound.bytes; }

    std::unique_ptr<OutboxStore> m_store;
    Bound m_bound;
    std::deque<QByteArray> m_queue;
    qsizetype m_bytes = 0;
    qint64 m_dropped = 0;
    std::size_t m_records = 0;
    qint64 m_fileBytes = 0;
    int m_failure = 0;
    std::uint64_t m_frontNumber = 0;
};
