#include "common/LineEcho.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace {

// What may wait for a slow reader before lines are dropped.
constexpr qsizetype kMaxWaiting = 1 << 20;
// A pipe that says it has room takes this much without blocking.
constexpr qsizetype kPiece = 4096;
// How long the end waits for a reader to take what is left.
constexpr int kLastWaitMs = 1000;

}  // namespace

LineEcho::LineEcho() {
    // A reader that has gone makes a write fail instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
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
        pollfd room{STDOUT_FILENO, POLLOUT, 0};
        const int ready = ::poll(&room, 1, 100);
        const ssize_t written =
            ready > 0 ? ::write(STDOUT_FILENO, piece.constData(), static_cast<size_t>(piece.size()))
                      : 0;
        const int error = errno;
        held.lock();
        if (written > 0) {
            m_waiting.remove(0, written);
        } else if (written < 0 && error != EINTR && error != EAGAIN) {
            // Nobody reads any more (EPIPE) or the output is broken.
            m_waiting.clear();
        }
    }
}
