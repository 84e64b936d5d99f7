#include "common/KeptLog.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/Failure.h"
#include "common/LogFile.h"
#include "common/TextFile.h"
#include "common/TimeStamp.h"
#include "platform/Files.h"

namespace {

constexpr int kSyncDelayMs = 1000;
constexpr qsizetype kMaxWaiting = 4 << 20;
// Looking the file up by its name costs more than an append: between the commands that
// look at once, a file moved away is noticed a few times a second. The lines written into
// it meanwhile are in that file.
constexpr auto kLookInterval = std::chrono::milliseconds(250);
constexpr auto kRewriteRetry = std::chrono::seconds(2);
// Enough of the file's end to know it is still what this log left there.
constexpr qint64 kLastBytes = 64;
// Appends since the file was last checked, up to this size, are looked for behind lines
// others appended at their moment.
constexpr qint64 kWrittenSince = 64 << 10;

}  // namespace

KeptLog::KeptLog(std::unique_ptr<LogStore> store, QString fileName, Keeping keeping,
                 qsizetype viewCharacters, Clock clock)
    : m_store(std::move(store)),
      m_fileName(std::move(fileName)),
      m_keeping(keeping),
      m_budget(viewCharacters),
      m_clock(std::move(clock)) {
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kSyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] {
        const std::lock_guard held(m_mutex);
        m_store->sync();
    });
}

KeptLog::~KeptLog() {
    m_store->sync();
    m_store->close();
}

void KeptLog::setViewSource(std::function<QStringList(const QStringList&)> source) {
    m_viewSource = std::move(source);
}

// --- the file as others may change it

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
    if (m_store->look(size) != 0 || size < m_fileSize) {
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
    }
    if (size > m_fileSize) {
        takeOutsideLines(size);
    }
}

// The file was moved away, truncated or removed: what this log wrote into it is that
// file's now. The log goes on in a new file, which the next write opens.
void KeptLog::leaveFile() {
    m_store->close();
    m_checkedSize = -1;
    markInFile(kOld);
    m_receivedInOldFile = m_received.size();
    m_mismatch = false;
    m_written = leadingOld();
    m_fileKnown = false;
    m_closeOpenLine = false;
    m_headBegin = m_headEnd = m_fileSize = 0;
}

// What of the view and the spill was in this log's file is `state` now.
void KeptLog::markInFile(char state) {
    m_state.replace(kInFile, state);
    for (Spilled& spilled : m_spilled) {
        if (spilled.state == kInFile) {
            spilled.state = state;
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
    constexpr int kTries = 3;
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
    markInFile(kWaiting);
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
    if (m_checkedSize < 0) {
        return false;
    }
    const QByteArray& ours = m_writtenSince;
    const qint64 from = m_checkedSize - m_checkedEnd.size();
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
    const qint64 inserted = m_checkedSize + same;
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
    m_checkedSize = m_fileSize;
    m_checkedEnd = m_lastBytes;
    m_writtenSince.clear();
}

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
    if (m_checkedSize >= 0 && m_writtenSince.size() + all.size() <= kWrittenSince) {
        m_writtenSince += all;
    } else {
        m_checkedSize = -1;
    }
    m_closeOpenLine = false;
    return 0;
}

// Opens the known file again by its name; what opens may be a file made in its place.
int KeptLog::reopen() {
    if (const int error = m_store->open(); error != 0) {
        return error;
    }
    qint64 size = 0;
    if (m_store->look(size) != 0 || size < m_fileSize || (size == m_fileSize && !endIsOurs())) {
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

// A file that could not be read at the load is taken up with the first write that goes
// into it, not before: what others add to it until then is that file's as well.
void KeptLog::stayUnread(bool unread) {
    if (unread) {
        m_store->close();
        m_unread = true;
        m_fileKnown = false;
        m_checkedSize = -1;
        m_closeOpenLine = false;
        m_headBegin = m_headEnd = m_fileSize = 0;
    }
}

// A file that could not be read at the load is read now; its lines go ahead of the log.
int KeptLog::readUnreadFile() {
    qint64 size = 0;
    if (const int error = m_store->size(size); error == platform::error::notFound) {
        m_unread = false;
        return 0;
    } else if (error != 0) {
        return error;
    }
    bool openLastLine = false;
    bool writing = false;
    if (const int error = toCurrentFormat(*m_store, size, openLastLine, writing);
        error == platform::error::notFound || error == platform::error::moved) {
        // Gone while it was read: its lines are that file's.
        m_unread = false;
        return 0;
    } else if (error != 0) {
        return error;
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
    constexpr int kTries = 3;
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

// --- the view

void KeptLog::takeEdits() {
    if (!m_edited || !m_viewSource) {
        return;
    }
    m_edited = false;
    QStringList edited = m_viewSource(m_view);
    qsizetype same = 0;
    while (same < std::min(edited.size(), m_view.size()) && edited[same] == m_view[same]) {
        ++same;
    }
    if (same == edited.size() && same == m_view.size()) {
        return;
    }
    // Lines the user left alone at the end keep what is known of them.
    qsizetype sameEnd = 0;
    while (sameEnd < std::min(edited.size(), m_view.size()) - same &&
           edited[edited.size() - 1 - sameEnd] == m_view[m_view.size() - 1 - sameEnd]) {
        ++sameEnd;
    }
    if (m_written > same) {
        // The file holds lines the user has changed, or lines behind them.
        m_mismatch = m_mismatch || m_state.left(m_written).mid(same).contains(kInFile);
        m_written = same;
    }
    const QByteArray state = m_state.left(same) +
                             QByteArray(edited.size() - same - sameEnd, kWaiting) +
                             m_state.right(sameEnd);
    m_view.clear();
    m_viewCharacters = 0;
    addToView(edited, kWaiting);
    m_state = state;
}

void KeptLog::drainReceived() {
    if (m_received.isEmpty()) {
        return;
    }
    const QStringList lines = std::exchange(m_received, {});
    m_waitingCharacters = 0;
    const qsizetype old = std::min(m_receivedInOldFile, lines.size());
    m_receivedInOldFile = 0;
    const bool follows = followsTheFile() && m_written == m_view.size();
    // The first went into the file that was moved away.
    addToView(lines.mid(0, old), kOld);
    addToView(lines.mid(old), kInFile);
    if (follows) {
        m_written = m_view.size();
    } else if (old < lines.size()) {
        m_mismatch = true;
    }
    m_untold.append(lines);
}

void KeptLog::addToView(const QStringList& lines, char state) {
    m_view.append(lines);
    m_state.append(QByteArray(lines.size(), state));
    for (const QString& line : lines) {
        m_viewCharacters += line.size() + 1;
    }
}

// Lines leave the view only once they are kept elsewhere: in the file after the head, or
// in the spill. A quarter of the budget goes at once, so that trimming is not done line by
// line; the newest line always stays.
qsizetype KeptLog::trim() {
    if (m_budget <= 0 || m_viewCharacters <= m_budget) {
        return 0;
    }
    const qsizetype surplus = m_viewCharacters - m_budget * 3 / 4;
    qsizetype leaving = 0;
    for (qsizetype removed = 0; leaving + 1 < m_view.size() && removed < surplus; ++leaving) {
        removed += m_view[leaving].size() + 1;
    }
    if (leaving > m_written && m_keeping == Keeping::EveryLine && !m_unread) {
        // Failures are tried again later; the spill keeps the view bounded meanwhile.
        (void)writeOut(false, false);
    }
    if (leaving > m_written) {
        // A line in the file out of its order goes into the spill marked, so that it
        // follows what becomes of that file: replaced by the next rewrite, or moved away.
        QByteArray bytes;
        QList<Spilled> pieces;
        for (qsizetype i = m_written; i < leaving; ++i) {
            if (m_state[i] == kOld) {
                continue;
            }
            const QByteArray line = encodeLogLine(m_view[i]);
            if (pieces.isEmpty() || pieces.back().state != m_state[i]) {
                pieces.append({0, m_state[i]});
            }
            pieces.back().bytes += line.size();
            bytes += line;
        }
        if (!bytes.isEmpty() && m_store->spill(bytes) != 0) {
            leaving = m_written;
        } else {
            m_spilled.append(pieces);
        }
    }
    if (leaving == 0) {
        return 0;
    }
    for (qsizetype i = 0; i < leaving; ++i) {
        if (i < m_written && m_state[i] == kInFile) {
            m_headEnd += m_view[i].toUtf8().size() + 2;
        }
        m_viewCharacters -= m_view[i].size() + 1;
    }
    m_view.remove(0, leaving);
    m_state.remove(0, leaving);
    m_written = std::max<qsizetype>(m_written - leaving, 0);
    return leaving;
}

void KeptLog::tellView(const QStringList& added, qsizetype trimmed, int error) {
    assertRepresentation();
    if (!added.isEmpty()) {
        Q_EMIT appended(added);
    }
    if (trimmed > 0) {
        Q_EMIT this->trimmed(trimmed);
    }
    if (error != 0) {
        Q_EMIT writeFailed(error);
    }
}

void KeptLog::syncSoon() {
    if (!m_syncTimer.isActive()) {
        m_syncTimer.start();
    }
}

// --- the commands

void KeptLog::load() {
    QStringList echoed;
    {
        const std::lock_guard held(m_mutex);
        drainReceived();
        echoed = std::exchange(m_untold, {});
        m_store->removeLeftovers();
        // A file moved away or removed while it is read is left to whoever did it; the log
        // starts from what took its name.
        constexpr int kTries = 3;
        const auto gone = [](int error) {
            return error == platform::error::notFound || error == platform::error::moved;
        };
        qint64 size = 0;
        bool openLastLine = false;
        QStringList tail;
        qint64 offset = 0;
        bool found = false;
        for (int tries = 1;; ++tries) {
            const int error = m_store->size(size);
            if (error == platform::error::notFound) {
                m_unread = false;
                break;
            }
            // Until the file reads, it is neither replaced nor appended to.
            m_unread = true;
            m_store->close();
            if (error != 0) {
                throw logFileUnreadable(m_fileName, error);
            }
            bool writing = false;
            int failed = toCurrentFormat(*m_store, size, openLastLine, writing);
            if (failed == 0) {
                failed = readNewestLines(*m_store, size, m_budget, tail, offset);
            }
            if (failed == 0) {
                found = true;
                break;
            }
            if (!gone(failed) || tries == kTries) {
                throw writing ? logFileUncreatable(m_fileName, failed)
                              : logFileUnreadable(m_fileName, failed);
            }
        }
        if (found) {
            m_unread = false;
            m_view.clear();
            m_state.clear();
            m_viewCharacters = 0;
            addToView(tail, kInFile);
            m_written = m_view.size();
            m_mismatch = false;
            m_received.clear();
            m_receivedInOldFile = 0;
            clearSpill();
            m_fileKnown = true;
            m_fileSize = size;
            rememberEnd();
            markChecked();
            m_closeOpenLine = openLastLine;
            m_headBegin = 0;
            m_headEnd = offset;
            // The handle through which appends go and changes by others are seen.
            if (m_store->open() == 0) {
                qint64 opened = 0;
                if (m_store->look(opened) != 0 || opened != size) {
                    m_store->close();
                }
            }
            m_nextLook = m_clock() + kLookInterval;
        }
    }
    if (!echoed.isEmpty()) {
        Q_EMIT appended(echoed);
    }
    assertRepresentation();
    Q_EMIT reset();
}

void KeptLog::append(const QStringList& given) {
    // A text with line breaks is as many lines, as the file would give them back.
    QStringList lines;
    for (QString line : given) {
        lines.append(line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                         .replace(u'\r', u'\n')
                         .split(u'\n'));
    }
    QStringList added;
    qsizetype gone = 0;
    int error = 0;
    {
        const std::lock_guard held(m_mutex);
        takeEdits();
        noticeOutside(false);
        drainReceived();
        addToView(lines, kWaiting);
        m_untold.append(lines);
        if (m_keeping == Keeping::EveryLine && !m_unread) {
            int failed = flushPending();
            if (failed == 0) {
                failed = settle();
            }
            if (failed == 0) {
                m_failing = false;
            } else if (!std::exchange(m_failing, true)) {
                error = failed;
            }
        }
        gone = trim();
        added = std::exchange(m_untold, {});
    }
    if (m_keeping == Keeping::EveryLine) {
        syncSoon();
    }
    tellView(added, gone, error);
}

void KeptLog::showReceived() {
    QStringList added;
    qsizetype gone = 0;
    {
        const std::lock_guard held(m_mutex);
        takeEdits();
        noticeOutside(false);
        drainReceived();
        (void)settle();
        gone = trim();
        added = std::exchange(m_untold, {});
    }
    syncSoon();
    tellView(added, gone, 0);
}

void KeptLog::save() {
    QStringList added;
    qsizetype gone = 0;
    int error = 0;
    bool reading = false;
    {
        const std::lock_guard held(m_mutex);
        takeEdits();
        const bool unread = m_unread;
        if (unread) {
            error = readUnreadFile();
            reading = error != 0;
        }
        if (error == 0) {
            error = writeOut(true, unread);
            stayUnread(unread && error != 0);
        }
        if (error == 0) {
            m_store->sync();
            m_failing = false;
            gone = trim();
        }
        added = std::exchange(m_untold, {});
    }
    // The view learns of the lines it took even when the file could not be written.
    tellView(added, gone, 0);
    if (error != 0) {
        throw reading ? logFileUnreadable(m_fileName, error)
                      : logFileUncreatable(m_fileName, error);
    }
}

void KeptLog::clear() {
    {
        const std::lock_guard held(m_mutex);
        noticeOutside(true);
        qint64 size = 0;
        if (!m_fileKnown && !m_unread && m_store->size(size) == 0) {
            // A new file's lines written since the old one went are cleared as well.
            (void)adopt();
        }
        drainReceived();
        m_untold.clear();
        m_edited = false;
        m_view.clear();
        m_viewCharacters = 0;
        m_state.clear();
        m_written = 0;
        m_mismatch = false;
        clearSpill();
        // Nothing the file holds now is part of the log any more.
        m_headBegin = m_headEnd = m_fileKnown ? fileEnd() : 0;
    }
    assertRepresentation();
    Q_EMIT reset();
}

QStringList KeptLog::view() {
    const std::lock_guard held(m_mutex);
    takeEdits();
    return m_view;
}

int KeptLog::receive(const QString& line, Tell& tell) {
    const std::lock_guard held(m_mutex);
    tell = Tell::Nothing;
    noticeOutside(false);
    // Lines of the view still waiting for the file come first, in their order.
    int error = flushPending();
    if (error == 0) {
        error = writeFile(encodeLogLine(line));
    }
    if (error != 0) {
        if (!std::exchange(m_failing, true)) {
            tell = Tell::Failed;
        }
        return error;
    }
    m_failing = false;
    if (m_received.isEmpty()) {
        tell = Tell::LinesWaiting;
    }
    m_received.append(line);
    m_waitingCharacters += line.size() + 1;
    return 0;
}

bool KeptLog::full() const {
    return m_waitingCharacters.load(std::memory_order_relaxed) > kMaxWaiting;
}

void KeptLog::appendLogLine(const QString& text) {
    appendLine(timeStamp() + text);
}

void KeptLog::checkRepresentation() const {
    const std::lock_guard held(m_mutex);
    const auto fail = [](const char* what) {
        throw std::logic_error(std::string("KeptLog: ") + what);
    };
    if (m_state.size() != m_view.size()) {
        fail("the view and its states differ in length");
    }
    qsizetype characters = 0;
    for (const QString& line : m_view) {
        characters += line.size() + 1;
    }
    if (characters != m_viewCharacters) {
        fail("the view's length is not its lines'");
    }
    const auto known = [](char state) {
        return state == kWaiting || state == kInFile || state == kOld;
    };
    if (!std::all_of(m_state.begin(), m_state.end(), known) ||
        !std::all_of(m_spilled.begin(), m_spilled.end(),
                     [&](const Spilled& spilled) { return known(spilled.state); })) {
        fail("a state that is none of the three");
    }
    if (m_written < 0 || m_written > m_view.size() || m_state.left(m_written).contains(kWaiting)) {
        fail("a line counted as written waits for the file");
    }
    if (m_headBegin < 0 || m_headBegin > m_headEnd) {
        fail("the head ends before it begins");
    }
    if (!m_fileKnown && (m_fileSize != 0 || m_headEnd != 0 || m_closeOpenLine)) {
        fail("a file described that is not known");
    }
    if (m_fileKnown && (m_headEnd > fileEnd() || m_lastBytes.size() > kLastBytes)) {
        fail("the head or the end beyond the file");
    }
    if (m_checkedSize > m_fileSize || m_writtenSince.size() > kWrittenSince) {
        fail("appends since the file was checked beyond the file");
    }
    if (m_unread && m_fileKnown) {
        fail("a file unread and known");
    }
    if (!m_untold.isEmpty() || m_receivedInOldFile > m_received.size()) {
        fail("lines untold between commands, or more in the old file than received");
    }
}

// Debug builds check the representation after every command.
void KeptLog::assertRepresentation() const {
#ifndef NDEBUG
    checkRepresentation();
#endif
}
