#include "common/KeptLog.h"

#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "common/Failure.h"
#include "common/LogFile.h"
#include "common/TimeStamp.h"
#include "platform/Files.h"

namespace {

constexpr int kSyncDelayMs = 1000;
constexpr qsizetype kMaxWaiting = 4 << 20;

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

void KeptLog::setTypingLine(std::function<qsizetype()> typingLine) {
    m_typingLine = std::move(typingLine);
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
    const qsizetype typing = m_typingLine ? m_typingLine() : -1;
    const qsizetype keep = typing >= 0 ? std::min(typing, m_view.size() - 1) : m_view.size() - 1;
    qsizetype leaving = 0;
    for (qsizetype removed = 0; leaving < keep && removed < surplus; ++leaving) {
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

void KeptLog::load(Check check) {
    QStringList echoed;
    {
        const std::lock_guard held(m_mutex);
        drainReceived();
        echoed = std::exchange(m_untold, {});
        m_store->removeLeftovers();
        // A file moved away or removed while it is read is left to whoever did it; the log
        // starts from what took its name.
        qint64 size = 0;
        bool openLastLine = false;
        QStringList tail;
        qint64 offset = 0;
        bool found = false;
        // The bytes the newest lines are read from, as readNewestLines begins, or from where
        // the lines it found begin when that is before.
        qint64 checkFrom = check == Check::Whole ? 0 : std::numeric_limits<qint64>::max();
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
            checkFrom = std::min(checkFrom, newestLinesFrom(size, m_budget));
            int failed = toCurrentFormat(*m_store, size, openLastLine, writing, checkFrom);
            if (failed == 0) {
                failed = readNewestLines(*m_store, size, m_budget, tail, offset);
            }
            if (failed == 0 && offset < checkFrom) {
                checkFrom = offset;
                continue;
            }
            if (failed == 0) {
                found = true;
                break;
            }
            if (!wentAway(failed) || tries == kTries) {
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
            m_loadedFrom = offset;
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
    saveWhole(false);
}

void KeptLog::saveLast() {
    saveWhole(true);
}

void KeptLog::saveWhole(bool last) {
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
            if (error != 0 && last && appendWaiting(error) == 0) {
                error = 0;
            }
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

// Lines that come while another thread writes wait for the lock; the first of them to get
// it writes them all in one go, and the others find theirs written: many connections pay
// one look at the file and one write, and no thread waits but for the lock it waited for
// before.
int KeptLog::receive(const QString& line, Tell& tell) {
    Arrival mine{line};
    {
        const std::lock_guard arrivals(m_arrivalsLock);
        m_arrivals.push_back(&mine);
    }
    const std::lock_guard held(m_mutex);
    if (!mine.done) {
        {
            const std::lock_guard arrivals(m_arrivalsLock);
            m_group.swap(m_arrivals);
        }
        const auto settled = qScopeGuard([this] {
            for (Arrival* arrival : m_group) {
                if (!arrival->done) {
                    // Not written (no memory for the write): the connection ends unanswered.
                    arrival->error = ENOMEM;
                    arrival->done = true;
                }
            }
            m_group.clear();
        });
        commit(m_group);
    }
    tell = mine.tell;
    return mine.error;
}

void KeptLog::commit(const std::vector<Arrival*>& group) {
    noticeOutside(false);
    // Lines of the view still waiting for the file come first, in their order.
    int error = flushPending();
    if (error == 0) {
        QByteArray lines;
        for (const Arrival* arrival : group) {
            lines += encodeLogLine(arrival->line);
        }
        error = writeFile(lines);
    }
    if (error != 0) {
        if (!std::exchange(m_failing, true)) {
            group.front()->tell = Tell::Failed;
        }
        for (Arrival* arrival : group) {
            arrival->error = error;
            arrival->done = true;
        }
        return;
    }
    m_failing = false;
    if (m_received.isEmpty()) {
        group.front()->tell = Tell::LinesWaiting;
    }
    for (Arrival* arrival : group) {
        m_received.append(arrival->line);
        m_waitingCharacters += arrival->line.size() + 1;
        arrival->done = true;
    }
}

qint64 KeptLog::loadedFrom() const {
    const std::lock_guard held(m_mutex);
    return m_loadedFrom;
}

bool KeptLog::full() const {
    return m_waitingCharacters.load(std::memory_order_relaxed) > kMaxWaiting;
}

void KeptLog::appendLogLine(const QString& text) {
    appendLine(timeStamp() + text);
}
