#include "common/KeptLog.h"

#include <algorithm>

#include "common/LogFile.h"
#include "common/TimeStamp.h"
#include "platform/Files.h"

// The kept log's writes: lines appended, the file written whole, a file not read at the
// load taken up.

int KeptLog::writeFile(const QByteArray& bytes) {
    const bool unread = m_unread;
    if (unread) {
        // A file that could not be read is written to only once it reads.
        if (const int error = readUnreadFile(); error != 0) {
            return error;
        }
    }
    int error = m_fileKnown ? 0 : adopt();
    if (error == 0 && !m_store->isOpen()) {
        error = reopen();
    }
    const QByteArray all = m_closeOpenLine ? "\r\n" + bytes : bytes;
    if (error == 0) {
        error = m_store->append(all);
        if (error != 0) {
            takeBackTorn(all);
            m_store->close();
        }
    }
    if (error != 0) {
        stayUnread(unread);
        return error;
    }
    m_fileSize += all.size();
    m_lastBytes = (m_lastBytes + all).right(kLastBytes);
    m_appendsKnown = m_appendsKnown && m_writtenSince.size() + all.size() <= kWrittenSince;
    if (m_appendsKnown) {
        m_writtenSince += all;
    }
    m_closeOpenLine = false;
    return 0;
}

// The lines of the view that wait for the file, when it follows the view.
int KeptLog::flushPending() {
    if (m_written == m_view.size() || !followsTheFile()) {
        return 0;
    }
    if (const int error = writeFile(encodeOurs(m_written, m_view.size())); error != 0) {
        return error;
    }
    m_state.replace(kWaiting, kInFile);
    m_written = m_view.size();
    return 0;
}

// The log whole into the file: the head, the spill, the view but its old lines. What
// "Löschen" removed goes only with a save; until then it stays ahead of the log.
int KeptLog::rewrite(bool save) {
    // What others append meanwhile is taken up after the log, as their lines are when
    // appended between two writes.
    platform::Carry carry{m_fileSize};
    const qint64 headFrom = save ? m_headBegin : 0;
    const qint64 headTo = std::min(m_headEnd, m_fileSize);
    qint64 headBytes = std::max<qint64>(headTo - headFrom, 0);
    qint64 spillBytes = 0;
    int error = m_store->replace(
        [&](const LogStore::Put& put) {
            LogStore& store = *m_store;
            char last = '\n';
            if (const int failed =
                    copyPieces([&](qint64 at, qint64 count,
                                   QByteArray& piece) { return store.read(at, count, piece); },
                               headFrom, headTo, put, last);
                failed != 0) {
                return failed;
            }
            if (!isLineBreak(last)) {
                if (const int failed = put("\r\n"); failed != 0) {
                    return failed;
                }
                headBytes += 2;
            }
            qint64 spillAt = 0;
            for (const Spilled& spilled : m_spilled) {
                if (spilled.state != kOld) {
                    if (const int failed = copyPieces(
                            [&](qint64 from, qint64 count, QByteArray& piece) {
                                return store.readSpill(from, count, piece);
                            },
                            spillAt, spillAt + spilled.bytes, put, last);
                        failed != 0) {
                        return failed;
                    }
                    spillBytes += spilled.bytes;
                }
                spillAt += spilled.bytes;
            }
            constexpr qsizetype kLines = 1024;
            for (qsizetype at = 0; at < m_view.size(); at += kLines) {
                if (const int failed = put(encodeOurs(at, std::min(at + kLines, m_view.size())));
                    failed != 0) {
                    return failed;
                }
            }
            return 0;
        },
        carry);
    // A head that could not be copied because the file went from its name meanwhile, or
    // was cut short: what the name holds now is shorter than the log's file.
    qint64 size = 0;
    if (error != 0 && error != platform::error::moved &&
        (m_store->size(size) != 0 || size < m_fileSize)) {
        error = platform::error::moved;
    }
    if (error != 0) {
        return error;
    }
    m_headBegin = save ? 0 : std::min(m_headBegin, headBytes);
    m_headEnd = headBytes + spillBytes;
    m_fileSize = m_headEnd + encodeOurs(0, m_view.size()).size();
    m_state.replace(kWaiting, kInFile);
    clearSpill();
    m_written = m_view.size();
    m_mismatch = false;
    m_closeOpenLine = false;
    m_fileKnown = true;
    rememberEnd();
    markChecked();
    m_nextLook = m_clock() + kLookInterval;
    return 0;
}

// The log could not be written whole and no later chance comes: what waits for the file
// goes at its end. The file then no longer follows the view: a whole write that succeeds
// after all writes the log as the view has it, without these copies.
int KeptLog::appendWaiting(int failed) {
    QByteArray bytes =
        encodeLogLine(timeStamp() + u' ' + logFileUncreatable(m_fileName, failed).text() +
                      QStringLiteral(" Die Zeilen, die auf sie warten, folgen hier."));
    qint64 spillAt = 0;
    for (const Spilled& spilled : std::as_const(m_spilled)) {
        if (spilled.state == kWaiting) {
            QByteArray piece;
            if (const int error = m_store->readSpill(spillAt, spilled.bytes, piece); error != 0) {
                return error;
            }
            bytes += piece;
        }
        spillAt += spilled.bytes;
    }
    for (qsizetype i = 0; i < m_view.size(); ++i) {
        if (m_state[i] == kWaiting) {
            bytes += encodeLogLine(m_view[i]);
        }
    }
    if (const int error = writeFile(bytes); error != 0) {
        return error;
    }
    m_store->sync();
    markLines(kWaiting, kInFile);
    m_mismatch = true;
    return 0;
}

// A file that could not be read at the load is taken up with the first write that goes
// into it, not before: what others add to it until then is that file's as well.
void KeptLog::stayUnread(bool unread) {
    if (unread) {
        forgetFile();
        m_unread = true;
    }
}

// A file that could not be read at the load is read now; its lines go ahead of the log.
int KeptLog::readUnreadFile() {
    // One put in place of the file while it is read is read instead.
    for (int tries = 1;; ++tries) {
        qint64 size = 0;
        bool openLastLine = false;
        bool writing = false;
        int error = m_store->size(size);
        if (error == 0) {
            error = toCurrentFormat(*m_store, size, openLastLine, writing);
        }
        if (error == platform::error::moved && tries < kTries) {
            continue;
        }
        if (wentAway(error)) {
            // Gone while it was read: its lines are that file's.
            m_unread = false;
            return 0;
        }
        if (error != 0) {
            return error;
        }
        break;
    }
    m_unread = false;
    m_store->close();
    if (const int error = adopt(); error != 0) {
        return error;
    }
    // Nothing of the view is in that file.
    m_mismatch = false;
    return 0;
}

qsizetype KeptLog::leadingOld() const {
    qsizetype old = 0;
    while (old < m_state.size() && m_state[old] == kOld) {
        ++old;
    }
    return old;
}

// Lines [from, to) of the view but those of a file moved away.
QByteArray KeptLog::encodeOurs(qsizetype from, qsizetype to) const {
    QByteArray bytes;
    for (qsizetype i = from; i < to; ++i) {
        if (m_state[i] != kOld) {
            bytes += encodeLogLine(m_view[i]);
        }
    }
    return bytes;
}

// A file that no longer follows the view (typed text, a note written otherwise) is
// written whole soon, so that the lines of the view that wait are in it before a hard end;
// after a failure not at every line again.
int KeptLog::settle() {
    const auto now = m_clock();
    if (m_keeping != Keeping::EveryLine || m_unread || followsTheFile() || now < m_nextRewrite) {
        return 0;
    }
    const int error = writeOut(false, false);
    if (error != 0) {
        m_nextRewrite = now + kRewriteRetry;
    }
    return error;
}

// What of the view waits for the file goes there: appended when the file follows the view
// (and, for a save, holds nothing "Löschen" removed), else the log whole.
int KeptLog::writeOut(bool save, bool justTakenUp) {
    // A rewrite copies the head by the file's name and replaces what the name names: it
    // must be this log's file, and hold nothing this log has not taken up. A file just
    // taken up was looked at; what others add to it from then on goes with the rewrite, and
    // stays that file's when the write fails and the file goes back to being unread.
    if (!justTakenUp) {
        noticeOutside(true);
    }
    drainReceived();
    // A file moved away in the middle of a rewrite keeps what it held; the log goes on in
    // the one that took its name.
    for (int tries = 1;; ++tries) {
        if (!m_fileKnown) {
            if (const int error = adopt(); error != 0) {
                return error;
            }
        }
        const int error =
            followsTheFile() && (!save || m_headBegin == 0) ? flushPending() : rewrite(save);
        if (error != platform::error::moved || tries == kTries) {
            return error;
        }
        leaveFile();
    }
}
