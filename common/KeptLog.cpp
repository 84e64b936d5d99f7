#include "common/KeptLog.h"

#include <QStringDecoder>
#include <algorithm>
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
constexpr qint64 kPiece = 1 << 20;
constexpr auto kRewriteRetry = std::chrono::seconds(2);
// Enough of the file's end to know it is still what this log left there.
constexpr qint64 kLastBytes = 64;

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// Puts the bytes [from, to) that `read` gives, a piece at a time; the last byte put goes to
// `last`. 0 or the first error.
using ReadPiece = std::function<int(qint64 from, qint64 count, QByteArray& bytes)>;
int copyPieces(const ReadPiece& read, qint64 from, qint64 to, const LogStore::Put& put,
               char& last) {
    QByteArray piece;
    for (qint64 at = from; at < to; at += piece.size()) {
        if (const int failed = read(at, std::min(kPiece, to - at), piece); failed != 0) {
            return failed;
        }
        if (piece.isEmpty()) {
            return platform::error::ioFailed;
        }
        if (const int failed = put(piece); failed != 0) {
            return failed;
        }
        last = piece.back();
    }
    return 0;
}

// What a load finds: whether the file must be rewritten in the format written now (UTF-8
// without a mark, CR LF after every line) before its bytes can be counted on.
struct Scan {
    bool oldFormat = false;
    bool openLastLine = false;
};

int scanFile(LogStore& store, qint64 size, Scan& scan) {
    QStringDecoder decoder(QStringConverter::Utf8);
    char previous = '\n';
    for (qint64 at = 0; at < size;) {
        QByteArray piece;
        if (const int error = store.read(at, kPiece, piece); error != 0) {
            return error;
        }
        if (piece.isEmpty()) {
            break;
        }
        if (at == 0 && (piece.startsWith("\xEF\xBB\xBF") || piece.startsWith("\xFF\xFE") ||
                        piece.startsWith("\xFE\xFF"))) {
            scan.oldFormat = true;
            return 0;
        }
        for (const char c : piece) {
            // A lone CR or LF ends a line as well; counted bytes need CR LF.
            if ((previous == '\r' && c != '\n') || (c == '\n' && previous != '\r')) {
                scan.oldFormat = true;
                return 0;
            }
            previous = c;
        }
        // The decoder works only when its result is taken as a string.
        const QString text = decoder.decode(piece);
        if (decoder.hasError()) {
            scan.oldFormat = true;
            return 0;
        }
        at += piece.size();
    }
    if (previous == '\r') {
        scan.oldFormat = true;
    }
    scan.openLastLine = size > 0 && !isLineBreak(previous);
    return 0;
}

// Brings a file into the format written now, whole, when it is not (lines of an older
// installation's encoding or line ends would not match the bytes counted here). `size` is
// its size then; `writing` tells a failure to write it from one to read it.
int toCurrentFormat(LogStore& store, qint64& size, bool& openLastLine, bool& writing) {
    writing = false;
    Scan scan;
    if (const int error = scanFile(store, size, scan); error != 0) {
        return error;
    }
    openLastLine = scan.openLastLine;
    if (!scan.oldFormat) {
        return 0;
    }
    QByteArray bytes;
    if (const int error = store.read(0, size, bytes); error != 0) {
        return error;
    }
    const QStringList lines = splitLines(decodeText(bytes).text);
    writing = true;
    if (const int error =
            store.replace([&](const LogStore::Put& put) { return put(encodeLogLines(lines)); });
        error != 0) {
        return error;
    }
    writing = false;
    openLastLine = false;
    return store.size(size);
}

// The newest lines of a file in the format written now, as many as fit in `budget`
// characters (one at least), and where the first of them begins.
int readTail(LogStore& store, qint64 size, qsizetype budget, QStringList& lines, qint64& offset) {
    // A character takes three bytes at most, a line's end two.
    qint64 window = std::min<qint64>(size, 3 * static_cast<qint64>(budget) + 4);
    for (;;) {
        const qint64 from = size - window;
        QByteArray bytes;
        // One byte before the window tells whether it begins a line.
        if (const int error =
                store.read(std::max<qint64>(from - 1, 0), window + (from > 0 ? 1 : 0), bytes);
            error != 0) {
            return error;
        }
        qsizetype start = 0;
        if (from > 0) {
            // The line the window begins in is whole only when a line ends right before.
            const qsizetype lf = bytes.indexOf('\n');
            if (lf < 0) {
                window = std::min(size, window * 2);
                continue;
            }
            start = lf + 1;
        }
        QStringList found;
        QList<qint64> starts;
        const qint64 readFrom = std::max<qint64>(from - 1, 0);
        for (qsizetype at = start; at < bytes.size();) {
            const qsizetype end = bytes.indexOf("\r\n", at);
            const qsizetype stop = end < 0 ? bytes.size() : end;
            found.append(QString::fromUtf8(bytes.sliced(at, stop - at)));
            starts.append(readFrom + at);
            at = end < 0 ? bytes.size() : end + 2;
        }
        qsizetype characters = 0;
        qsizetype first = found.size();
        while (first > 0 &&
               (first == found.size() || characters + found[first - 1].size() + 1 <= budget)) {
            characters += found[--first].size() + 1;
        }
        if (first == 0 && from > 0) {
            // Everything in the window fits: an older line may fit too.
            window = std::min(size, window * 2);
            continue;
        }
        lines = found.mid(first);
        offset = first < found.size() ? starts[first] : size;
        return 0;
    }
}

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
    const int opened = m_store->open();
    qint64 size = 0;
    if (const int error = opened == 0 ? m_store->look(size) : m_store->size(size); error != 0) {
        m_store->close();
        return opened != 0 ? opened : error;
    }
    QByteArray last;
    if (size > 0 && m_store->read(size - 1, 1, last) != 0) {
        last = "\n";
    }
    m_fileKnown = true;
    m_fileSize = size;
    rememberEnd();
    m_closeOpenLine = !last.isEmpty() && !isLineBreak(last[0]);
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
    if (m_store->read(m_fileSize - known, size - m_fileSize + known, bytes) != 0) {
        return;
    }
    if (!bytes.startsWith(m_lastBytes)) {
        // Not what this log left there: the file was truncated and written again.
        leaveFile();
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
    if (error == 0) {
        error = m_store->open();
    }
    const QByteArray all = m_closeOpenLine ? "\r\n" + bytes : bytes;
    if (error == 0) {
        error = m_store->append(all);
        if (error != 0) {
            // What a full disk cut off is taken back: a torn line must not stand in the log.
            m_store->truncate(m_fileSize);
            m_store->close();
        }
    }
    if (error != 0) {
        stayUnread(unread);
        return error;
    }
    m_fileSize += all.size();
    m_lastBytes = (m_lastBytes + all).right(kLastBytes);
    m_closeOpenLine = false;
    return 0;
}

bool KeptLog::endIsOurs() {
    QByteArray end;
    return m_store->read(m_fileSize - m_lastBytes.size(), m_lastBytes.size(), end) == 0 &&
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
    m_store->close();
    const qint64 headFrom = save ? m_headBegin : 0;
    const qint64 headTo = std::min(m_headEnd, m_fileSize);
    qint64 headBytes = std::max<qint64>(headTo - headFrom, 0);
    qint64 spillBytes = 0;
    const int error = m_store->replace([&](const LogStore::Put& put) {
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
    });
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
    if (const int error = toCurrentFormat(*m_store, size, openLastLine, writing); error != 0) {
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
    const int error = writeOut(false);
    if (error != 0) {
        m_nextRewrite = now + kRewriteRetry;
    }
    return error;
}

// What of the view waits for the file goes there: appended when the file follows the view
// (and, for a save, holds nothing "Löschen" removed), else the log whole.
int KeptLog::writeOut(bool save) {
    // A rewrite copies the head by the file's name and replaces what the name names: it
    // must be this log's file, and hold nothing this log has not taken up.
    noticeOutside(true);
    drainReceived();
    if (!m_fileKnown) {
        if (const int error = adopt(); error != 0) {
            return error;
        }
    }
    return followsTheFile() && (!save || m_headBegin == 0) ? flushPending() : rewrite(save);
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
        (void)writeOut(false);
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
        qint64 size = 0;
        const int error = m_store->size(size);
        if (error == platform::error::notFound) {
            m_unread = false;
        } else {
            // Until the file reads, it is neither replaced nor appended to.
            m_unread = true;
            m_store->close();
            if (error != 0) {
                throw logFileUnreadable(m_fileName, error);
            }
            bool openLastLine = false;
            bool writing = false;
            if (const int failed = toCurrentFormat(*m_store, size, openLastLine, writing);
                failed != 0) {
                throw writing ? logFileUncreatable(m_fileName, failed)
                              : logFileUnreadable(m_fileName, failed);
            }
            QStringList tail;
            qint64 offset = 0;
            if (const int failed = readTail(*m_store, size, m_budget, tail, offset); failed != 0) {
                throw logFileUnreadable(m_fileName, failed);
            }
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
            error = writeOut(true);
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
