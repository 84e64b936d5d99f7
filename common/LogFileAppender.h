#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/Files.h"

// Puts log lines into the log file as they come, so that a line is on disk even when the
// program dies before its next save (power cut, a kill, a crash). The file keeps its
// meaning: each save makes it the whole log, and lines come after the save's in the order
// written. A line costs one append, whatever the size of the file;
// the disk is asked to keep what was appended within a second.
//
// Lines that come from other threads (the server's connections) are written first and
// then wait for the view, so that a line is in the file before anyone is told it was
// kept; the view shows them in the order the file holds them. The other members belong
// to the view's thread and are called holding lock(), which keeps the other threads'
// writes from slipping in between.
class LogFileAppender : public QObject {
    Q_OBJECT
public:
    // Shared between the view and the threads that write through it, so it has no parent.
    explicit LogFileAppender(QString fileName);
    ~LogFileAppender() override;
    LogFileAppender(const LogFileAppender&) = delete;
    LogFileAppender& operator=(const LogFileAppender&) = delete;

    // Any thread: writes the line into the file, then keeps it for the view. Returns 0 or
    // the error of a write that failed; the line is then neither in the file nor kept.
    // `tell` is set when the view has to be told: for the first line waiting, and for the
    // first failure after a write that went well.
    int appendForView(const QString& line, bool& tell);
    // More is waiting for the view than it should take in one go: the writers wait for it
    // to catch up, so that what clients send cannot fill the memory.
    bool full() const;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
    // The lines other threads wrote since the last call, oldest first.
    QStringList takeForView();
    // Best effort: false when the file could not take them.
    bool append(const QStringList& lines);
    // Opens the file as appends find it: an old file (UTF-16, Windows-1252) becomes UTF-8
    // first, an open last line gets its line break. Returns 0 or the error.
    int prepare();
    // The file's size as far as this program wrote it; -1 when it cannot be opened.
    qint64 size();
    // True once since someone else truncated, replaced or wrote to the file: what the
    // program wrote before is then no longer where it was.
    bool changedOutside();
    // Lets go of the file until the next append: where an open file cannot be replaced
    // (Windows), a save needs it closed.
    void release();
    // A save has put a new file in place; the next append goes there.
    void fileReplaced();
    // Asks the disk to keep what was written.
    void sync();
    // A file that is there but could not be read is not written to until it reads.
    void setWritable(bool writable);

private:
    int open();
    int write(const QByteArray& bytes);
    // Forgets a file someone else has changed, so that the next write opens it afresh.
    enum class Look { Now, WhenDue };
    bool stillTheFile(Look look);
    void noticeOutsideChange(Look look);
    // Starts the timer that asks the disk to keep what was written, unless it runs; only
    // on the view's thread, whose timer it is.
    void syncSoon();
    void close();

    QString m_fileName;
    mutable std::mutex m_mutex;
    platform::AppendFile m_file;
    QByteArray m_openedPath;
    qint64 m_size = 0;
    bool m_changedOutside = false;
    std::chrono::steady_clock::time_point m_nextLook;
    // A file this program saved needs no look at its encoding.
    bool m_encodingKnown = false;
    bool m_writable = true;
    bool m_failing = false;
    QStringList m_forView;
    // Read without the lock by every connection, at every line.
    std::atomic<qsizetype> m_waitingCharacters{0};
    QTimer m_syncTimer;
};
