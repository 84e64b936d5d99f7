#include "common/KeptLog.h"

#include <algorithm>

#include "common/LogFile.h"
#include "common/TextFile.h"
#include "platform/Files.h"

// The kept log's file as the log left it, and what others did to it since: noticed at the
// looks, taken up as lines of others, or left to whoever moved it away.

void KeptLog::noticeOutside(bool now) {
    if (!m_fileKnown) {
        return;
    }
    if (!m_store->isOpen()) {
        qint64 size = 0;
        const int error = m_store->size(size);
        if (error == platform::error::notFound || (error == 0 && size < m_fileSize)) {
            leaveFile();
            return;
        }
        if (error != 0) {
            return;
        }
        if (size == m_fileSize && !endIsOurs()) {
            // Without a handle a file put in its place is told by its content.
            leaveFile();
            return;
        }
        if (m_store->open() != 0) {
            // Made read-only, say: what others appended is read by the name all the same.
            if (size > m_fileSize) {
                takeOutsideLines(size);
            }
            return;
        }
        now = true;
    }
    qint64 size = 0;
    if (m_store->look(size) != 0 || (size < m_fileSize && !keepOwnTail(size))) {
        leaveFile();
        return;
    }
    const auto clock = m_clock();
    if (now || clock >= m_nextLook || size > m_fileSize) {
        m_nextLook = clock + kLookInterval;
        // Truncated and written again to the same size, it is told by its content.
        if (!m_store->stillNamed() || (size == m_fileSize && !endIsOurs())) {
            leaveFile();
            return;
        }
        if (size == m_fileSize) {
            // The file is what the log left there: later appends are checked against it.
            markChecked();
        }
    }
    if (size > m_fileSize) {
        takeOutsideLines(size);
    }
}

// The file was moved away, truncated or removed: what this log wrote into it is that
// file's now. The log goes on in a new file, which the next write opens.
void KeptLog::leaveFile() {
    forgetFile();
    markLines(kInFile, kOld);
    m_receivedInOldFile = m_received.size();
    m_mismatch = false;
    m_written = leadingOld();
}

// The file is shorter than the log left it: truncated (a rotation that copies the file and
// empties it). When it begins with nothing but the log's last appends, it was truncated
// right before them, between the log's look and its write: those lines are in this file
// and not in the copy. The file then stays the log's with them (what others appended after
// them is theirs, taken up as usual), and the lines before them are the copy's.
bool KeptLog::keepOwnTail(qint64 size) {
    if (!m_appendsKnown || size <= 0 || !m_spilled.isEmpty() || m_receivedInOldFile != 0 ||
        !m_store->stillNamed()) {
        return false;
    }
    QByteArray bytes;
    if (m_store->read(0, std::min<qint64>(size, m_writtenSince.size()), bytes) != 0) {
        return false;
    }
    // The longest of the log's last lines the file begins with: received lines come after
    // the view's in the file; while the file does not follow the view, only received lines
    // were appended.
    qint64 tail = 0;
    qint64 kept = 0;
    qsizetype received = m_received.size();
    qsizetype shown = m_written;
    qsizetype keptReceived = received;
    qsizetype keptShown = shown;
    while (tail < bytes.size()) {
        if (received > 0) {
            tail += encodeLogLine(m_received[--received]).size();
        } else if (!m_mismatch && shown > 0 && m_state[shown - 1] == kInFile) {
            tail += encodeLogLine(m_view[--shown]).size();
        } else {
            break;
        }
        if (tail <= bytes.size() && bytes.startsWith(m_writtenSince.right(tail))) {
            kept = tail;
            keptReceived = received;
            keptShown = shown;
        }
    }
    if (kept == 0) {
        return false;
    }
    if (m_mismatch) {
        // The view's lines are the copy's, and the file holds received lines alone; the
        // user's change still waits for a whole write.
        markLines(kInFile, kOld);
        m_written = leadingOld();
    } else {
        for (qsizetype i = 0; i < keptShown; ++i) {
            if (m_state[i] == kInFile) {
                m_state[i] = kOld;
            }
        }
    }
    m_receivedInOldFile = keptReceived;
    m_headBegin = m_headEnd = 0;
    m_fileSize = kept;
    m_closeOpenLine = false;
    rememberEnd();
    markChecked();
    return true;
}

// Nothing is known of a file any more: the next write looks it up by its name.
void KeptLog::forgetFile() {
    m_store->close();
    m_fileKnown = false;
    m_appendsKnown = false;
    m_closeOpenLine = false;
    m_headBegin = m_headEnd = m_fileSize = 0;
}

// What of the view and the spill was `from` to the file is `to` now.
void KeptLog::markLines(char from, char to) {
    m_state.replace(from, to);
    for (Spilled& spilled : m_spilled) {
        if (spilled.state == from) {
            spilled.state = to;
        }
    }
}

// Takes the file as it is now as the beginning of the log: a new file, or one someone put
// in place of the old.
int KeptLog::adopt() {
    // A file that cannot be opened for writing (made read-only) is taken up by its name,
    // so that "Löschen" knows what it holds.
    // One removed or replaced as soon as it was opened is looked at again: its end tells
    // whether the next line must close an open one.
    qint64 size = 0;
    QByteArray end;
    for (int tries = 1;; ++tries) {
        const int opened = m_store->open();
        const int error = opened == 0 ? m_store->look(size) : m_store->size(size);
        if (error != 0) {
            m_store->close();
            if (opened != 0 || error != platform::error::notFound || tries == kTries) {
                return opened != 0 ? opened : error;
            }
            continue;
        }
        const qint64 from = std::max<qint64>(size - kLastBytes, 0);
        if (m_store->read(from, size - from, end) == 0 && end.size() == size - from) {
            break;
        }
        if (tries == kTries) {
            // Written but not readable: taken as ending its last line.
            end.clear();
            break;
        }
        m_store->close();
    }
    m_fileKnown = true;
    m_fileSize = size;
    m_lastBytes = end;
    markChecked();
    m_closeOpenLine = !end.isEmpty() && !isLineBreak(end.back());
    m_headBegin = 0;
    m_headEnd = fileEnd();
    // Nothing of the view or the spill is in a file just taken up.
    markLines(kInFile, kWaiting);
    m_written = leadingOld();
    m_mismatch = false;
    m_nextLook = m_clock() + kLookInterval;
    return 0;
}

// Another program wrote lines at the end of the file (an administrator's note): they are
// lines of the log from here on, shown as received lines are.
void KeptLog::takeOutsideLines(qint64 size) {
    const qint64 known = m_lastBytes.size();
    QByteArray bytes;
    const qint64 wanted = size - m_fileSize + known;
    if (m_store->read(m_fileSize - known, wanted, bytes) != 0 || bytes.size() != wanted) {
        // Gone from its name between the look and the read.
        leaveFile();
        return;
    }
    if (!endKnown() || !bytes.startsWith(m_lastBytes)) {
        // Not what this log left there: the file was truncated and written again.
        if (!takeLinesAmongOwn(size)) {
            leaveFile();
        }
        return;
    }
    m_lastBytes = bytes.right(kLastBytes);
    bytes.remove(0, known);
    if (m_closeOpenLine) {
        const qsizetype ending = bytes.startsWith("\r\n")                           ? 2
                                 : bytes.startsWith('\n') || bytes.startsWith('\r') ? 1
                                                                                    : 0;
        if (ending == 0) {
            // Another program went on writing the line that was open: the file as it is
            // now is taken up whole, and the log goes on after it.
            leaveFile();
            return;
        }
        if (ending == 1) {
            // Closed with a shorter line end than counted: the line no longer follows.
            m_mismatch = true;
            if (m_headEnd == fileEnd()) {
                m_headEnd = m_fileSize + 1;
                m_headBegin = std::min(m_headBegin, m_headEnd);
            } else if (m_received.isEmpty()) {
                qsizetype last = m_written - 1;
                while (last >= 0 && m_state[last] != kInFile) {
                    --last;
                }
                m_written = std::max<qsizetype>(last, 0);
            }
        }
        bytes.remove(0, ending);
        m_fileSize += ending;
        m_closeOpenLine = false;
    }
    QByteArray ours = bytes;
    const QStringList lines = splitLines(decodeText(bytes).text);
    const bool open = !bytes.isEmpty() && !isLineBreak(bytes.back());
    if (open) {
        ours.append("\r\n");
    }
    // Written otherwise than this log writes them, or ahead of lines of the view that
    // still wait for the file: the file no longer follows the view.
    if (ours != encodeLogLines(lines) || m_written != m_view.size()) {
        m_mismatch = true;
    }
    m_fileSize = size;
    m_closeOpenLine = open;
    m_received.append(lines);
    markChecked();
}

// Lines another program appended between the log's look at the file and one of its
// appends stand before lines of the log in the file: they are taken up as lines others
// wrote, and the file, no longer in the log's order, is written whole soon. False when the
// file is not the log's appends since it was last checked with one block of lines put in
// between.
bool KeptLog::takeLinesAmongOwn(qint64 size) {
    if (!m_appendsKnown) {
        return false;
    }
    const QByteArray& ours = m_writtenSince;
    const qint64 checkedSize = m_fileSize - ours.size();
    const qint64 from = checkedSize - m_checkedEnd.size();
    QByteArray bytes;
    if (m_store->read(from, size - from, bytes) != 0 || bytes.size() != size - from ||
        !bytes.startsWith(m_checkedEnd)) {
        return false;
    }
    const QByteArray found = bytes.sliced(m_checkedEnd.size());
    // The log's lines as far as they are in their place, back to where a line begins.
    qsizetype same = 0;
    while (same < std::min(found.size(), ours.size()) && found[same] == ours[same]) {
        ++same;
    }
    while (same > 0 && found[same - 1] != '\n') {
        --same;
    }
    const QByteArray rest = ours.sliced(same);
    const qsizetype at = rest.isEmpty() ? -1 : found.indexOf(rest, same + 1);
    const qint64 inserted = checkedSize + same;
    if (at < 0 || found[at - 1] != '\n' || inserted < m_headBegin) {
        return false;
    }
    // The head is counted in the file's bytes: lines put in between inside it are part of
    // it from now on, where they stand.
    const QByteArray between = found.sliced(same, at - same);
    const QByteArray after = found.sliced(at + rest.size());
    if (inserted < m_headEnd) {
        m_headEnd += between.size();
        m_received.append(splitLines(decodeText(after).text));
    } else {
        // Lines of the view behind them no longer follow the head in the file.
        qint64 end = m_headEnd;
        qsizetype following = 0;
        for (; following < m_written; ++following) {
            if (m_state[following] == kInFile) {
                end += encodeLogLine(m_view[following]).size();
            }
            if (end > inserted) {
                break;
            }
        }
        m_written = following;
        m_received.append(splitLines(decodeText(between + after).text));
    }
    m_mismatch = true;
    m_fileSize = size;
    m_closeOpenLine = !isLineBreak(found.back());
    m_lastBytes = bytes.right(kLastBytes);
    if (!endKnown()) {
        rememberEnd();
    }
    markChecked();
    return true;
}

// The file holds what the log knows of it: later appends are checked against this.
void KeptLog::markChecked() {
    m_appendsKnown = true;
    m_checkedEnd = m_lastBytes;
    m_writtenSince.clear();
}

// Opens the known file again by its name; what opens may be a file made in its place.
int KeptLog::reopen() {
    if (const int error = m_store->open(); error != 0) {
        return error;
    }
    qint64 size = 0;
    if (m_store->look(size) != 0 || (size < m_fileSize && !keepOwnTail(size)) ||
        (size == m_fileSize && !endIsOurs())) {
        leaveFile();
    } else if (size > m_fileSize) {
        takeOutsideLines(size);
    }
    if (!m_fileKnown) {
        if (const int error = adopt(); error != 0) {
            return error;
        }
    }
    // Taken up by its name when it cannot be written.
    return m_store->open();
}

// What a full disk cut off of `all` is taken back: a torn line must not stand in the log.
// Only that: a note another program appended since the log last looked stays, as does
// what the file holds after it was cut short meanwhile.
void KeptLog::takeBackTorn(const QByteArray& all) {
    qint64 size = 0;
    if (m_store->look(size) != 0 || size == 0) {
        return;
    }
    // The piece begins a line, or closes the open one (more than its line break then).
    const bool closing = all.startsWith("\r\n");
    const qint64 from = std::max<qint64>(size - all.size() - 1, 0);
    QByteArray end;
    if (!m_store->stillNamed() || m_store->read(from, size - from, end) != 0 ||
        end.size() != size - from) {
        // Not readable by the name: what is beyond the log's end is its own.
        if (size > m_fileSize) {
            m_store->truncate(m_fileSize);
        }
        return;
    }
    // Most often nobody wrote meanwhile: the piece is all beyond the log's end.
    if (size > m_fileSize && size - m_fileSize < all.size() && m_fileSize >= from &&
        QByteArrayView(all).startsWith(QByteArrayView(end).sliced(m_fileSize - from))) {
        m_store->truncate(m_fileSize);
        return;
    }
    for (qsizetype torn = std::min(end.size(), all.size() - 1); torn > (closing ? 2 : 0); --torn) {
        const qsizetype at = end.size() - torn;
        const bool beginsLine = closing || (from + at == 0) || (at > 0 && end[at - 1] == '\n');
        if (beginsLine && end.endsWith(QByteArrayView(all).first(torn))) {
            m_store->truncate(size - torn);
            return;
        }
    }
}

bool KeptLog::endKnown() const {
    return m_lastBytes.size() == std::min(kLastBytes, m_fileSize);
}

bool KeptLog::endIsOurs() {
    QByteArray end;
    return endKnown() &&
           m_store->read(m_fileSize - m_lastBytes.size(), m_lastBytes.size(), end) == 0 &&
           end == m_lastBytes;
}

void KeptLog::clearSpill() {
    m_store->clearSpill();
    m_spilled.clear();
}

void KeptLog::rememberEnd() {
    const qint64 from = std::max<qint64>(m_fileSize - kLastBytes, 0);
    if (m_store->read(from, m_fileSize - from, m_lastBytes) != 0) {
        m_lastBytes.clear();
    }
}
