#include "common/LineEcho.h"

#include <algorithm>
#include <chrono>

#include "platform/StandardOutput.h"

namespace {

// What may wait for a slow reader before lines are dropped.
constexpr qsizetype kMaxWaiting = 1 << 20;
// A pipe that says it has room takes this much without blocking.
constexpr qsizetype kPiece = 4096;
// How long the end waits for a reader to take what is left.
constexpr int kLastWaitMs = 1000;

}  // namespace

LineEcho::LineEcho() {
    m_thread = std::thread([this] { run(); });
}

LineEcho::~LineEcho() {
    {
        const std::lock_guard held(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LineEcho::write(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLocal8Bit();
        bytes += '\n';
    }
    bool wasEmpty = false;
    {
        const std::lock_guard held(m_mutex);
        if (m_waiting.size() + bytes.size() > kMaxWaiting) {
            return;
        }
        wasEmpty = m_waiting.isEmpty();
        m_waiting += bytes;
    }
    // The writer only sleeps on an empty queue.
    if (wasEmpty) {
        m_wake.notify_one();
    }
}

void LineEcho::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point stopAt = Clock::time_point::max();
    std::unique_lock held(m_mutex);
    for (;;) {
        m_wake.wait(held, [this] { return m_stopping || !m_waiting.isEmpty(); });
        if (m_stopping) {
            stopAt = std::min(stopAt, Clock::now() + std::chrono::milliseconds(kLastWaitMs));
            if (m_waiting.isEmpty() || Clock::now() >= stopAt) {
                return;
            }
        }
        const QByteArray piece = m_waiting.left(kPiece);
        held.unlock();
        // Waits for room a little at a time, so that the end is not held up by a reader
        // that never reads.
        const qint64 written = platform::writeStandardOutput(piece, 100);
        held.lock();
        if (written > 0) {
            m_waiting.remove(0, written);
        } else if (written < 0) {
            // Nobody reads any more or the output is broken.
            m_waiting.clear();
        }
    }
}
