#include "server/OlderLogLines.h"

#include "common/LogFile.h"
#include "common/LogStore.h"

namespace {
constexpr qint64 kPiece = 1 << 20;
constexpr qsizetype kBatch = 20000;
}  // namespace

OlderLogLines::OlderLogLines(const QString& fileName, qint64 end, qsizetype longest, Take take,
                             Done done)
    : m_take(std::move(take)), m_done(std::move(done)) {
    m_thread = std::thread([this, fileName, end, longest] { read(fileName, end, longest); });
}

OlderLogLines::~OlderLogLines() {
    {
        const std::lock_guard held(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void OlderLogLines::read(const QString& fileName, qint64 end, qsizetype longest) {
    // By the name, a piece at a time: the file is never held open, so that the log can
    // replace it meanwhile (Windows replaces no file held open).
    const std::unique_ptr<LogStore> store = diskLogStore(fileName);
    FormatCheck check(false);
    QStringList batch;
    LineSplitter lines(longest, [&batch](const QString& line) { batch.append(line); });
    for (qint64 at = 0; at < end;) {
        QByteArray piece;
        if (store->read(at, std::min(kPiece, end - at), piece) != 0 || piece.isEmpty()) {
            // Gone or cut short: what was read counts, the rest is that file's.
            break;
        }
        at += piece.size();
        check.feed(piece);
        lines.feed(piece);
        if (batch.size() >= kBatch && !hand(std::exchange(batch, {}))) {
            return;
        }
    }
    lines.finish();
    if (!hand(std::exchange(batch, {}))) {
        return;
    }
    // The part ends where a line of the loaded lines begins: its last byte ends a line.
    const bool current = check.finish();
    QMetaObject::invokeMethod(
        this, [this, current] { m_done(current); }, Qt::QueuedConnection);
}

bool OlderLogLines::hand(QStringList lines) {
    std::unique_lock held(m_mutex);
    m_changed.wait(held, [this] { return m_stopping || !m_batchWaits; });
    if (m_stopping) {
        return false;
    }
    m_batchWaits = true;
    // Qt drops the call once this object is gone, and this object outlives the thread.
    QMetaObject::invokeMethod(
        this,
        [this, lines = std::move(lines)] {
            m_take(lines);
            {
                const std::lock_guard taken(m_mutex);
                m_batchWaits = false;
            }
            m_changed.notify_all();
        },
        Qt::QueuedConnection);
    return true;
}
