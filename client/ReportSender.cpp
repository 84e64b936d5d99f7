/*
 * Runs one detached worker thread that owns the TCP connection, while the window's thread leaves
 * requests in a shared state under one mutex and wakes the worker through its condition variable.
 * The worker handles one request or one report per round and lets go of the mutex around network
 * calls, so callers wait only for short steps. Outcomes go back as events: the first one raises
 * the notification, and the window's thread then collects them all. A report is read from the
 * outbox's front, sent, and removed only after its answer has come.
 */
#include "client/ReportSender.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "client/ReportOutbox.h"
#include "common/ReportLine.h"
#include "common/TcpClient.h"

namespace {

constexpr int kServerPort = 6000;
constexpr int kConnectTimeoutMs = 1000;
// How long the window's end waits for the thread before it leaves it to itself.
constexpr std::chrono::seconds kThreadPatience{2};

}  // namespace

QueuedReport QueuedReport::make(const QString& pcName, const QString& stamp,
                                const QString& message) {
    return {reportLine(pcName, stamp, message), message};
}

// "<where the message begins> <the report line>", the line in UTF-8: the log shows the
// message as it was, the wire gets its one byte per character only when it is sent.
QByteArray QueuedReport::entry() const {
    // The message must be the tail of the line, as only its start is kept: a line of 30 characters
    // with a message of 6 begins with "24 ". The count is in QString characters, not UTF-8 bytes,
    // so fromEntry() decodes before it cuts.
    return QByteArray::number(line.size() - message.size()) + ' ' + line.toUtf8();
}

QueuedReport QueuedReport::fromEntry(const QByteArray& entry) {
    const qsizetype blank = entry.indexOf(' ');
    bool ok = false;
    // An entry without a blank gives 0 with `ok` still false, and mid(0) then takes it whole.
    // Without a usable number the message is the whole line, so a damaged entry is still sent.
    const qsizetype messageAt = blank < 0 ? 0 : entry.left(blank).toLongLong(&ok);
    QueuedReport report;
    report.line = QString::fromUtf8(entry.mid(blank + 1));
    report.message = ok && messageAt >= 0 && messageAt <= report.line.size()
                         ? report.line.mid(messageAt)
                         : report.line;
    return report;
}

// Held by the ReportSender and by the thread, so it lives until the later of the two is done with
// it. The mutex guards the fields, except the client, which the thread uses unlocked.
struct ReportSender::Shared {
    enum class Link { Down, Connecting, Up };
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::unique_ptr<ReportOutbox> outbox;
    std::function<void()> notify;
    bool notified = false;
    std::vector<Event> events;
    // Atomic because the client is given its address as `Cancel` and the thread is then inside
    // network calls without the mutex.
    std::atomic<bool> stop{false};
    bool finished = false;

    // What the window asked for and the thread has not done yet.
    std::optional<std::pair<QString, QueuedReport>> connectTo;
    bool check = false;
    std::optional<Clock::time_point> leaveBy;

    Link link = Link::Down;
    int readTimeout = 10000;
    // The thread's alone.
    TcpClient IdTCPClient1;

    // Call with the mutex held. notify() runs under it too, so it must hand the work to another
    // thread's queue: calling back into the sender from here would lock the mutex twice.
    void post(EventType type, const QString& message = {}, bool ok = false) {
        events.push_back({type, message, ok});
        if (!notified && notify) {
            notified = true;
            notify();
        }
    }
    bool leaveNow() const {
        return leaveBy && (link != Link::Up || outbox->empty() || Clock::now() >= *leaveBy);
    }
    // Whatever makes this true must be used up by a branch of run(), or the loop would spin
    // without ever waiting.
    bool work() const {
        return stop || connectTo || check || leaveNow() || (link == Link::Up && !outbox->empty());
    }

    void run();
    void connect(std::unique_lock<std::mutex>& lock);
    void sendFront(std::unique_lock<std::mutex>& lock);
    void look(std::unique_lock<std::mutex>& lock);
};

void ReportSender::Shared::run() {
    IdTCPClient1.Cancel = &stop;
    std::unique_lock lock(mutex);
    for (;;) {
        if (leaveBy) {
            changed.wait_until(lock, *leaveBy, [this] { return work(); });
        } else {
            changed.wait(lock, [this] { return work(); });
        }
        if (stop) {
            break;
        }
        // A connection asked for goes before a leave, so a leave right after connectTo() still
        // gets "ONLINE" out and then its time for the queue. The leave in turn goes before
        // sending, so that its deadline ends the sending even with reports left.
        if (connectTo) {
            connect(lock);
        } else if (leaveNow()) {
            leaveBy.reset();
            link = Link::Down;
            lock.unlock();
            IdTCPClient1.Disconnect();
            lock.lock();
            post(EventType::Left);
            changed.notify_all();
        } else if (check) {
            look(lock);
        } else if (link == Link::Up && !outbox->empty()) {
            sendFront(lock);
        }
    }
    lock.unlock();
    IdTCPClient1.Close();
    lock.lock();
    finished = true;
    changed.notify_all();
}

void ReportSender::Shared::connect(std::unique_lock<std::mutex>& lock) {
    // Taken out under the lock together with the change to Connecting, so connecting() shows no
    // gap between the two. A request made during this attempt stays for the next round.
    const auto [host, online] = *std::exchange(connectTo, std::nullopt);
    link = Link::Connecting;
    IdTCPClient1.ReadTimeout = readTimeout;
    lock.unlock();
    std::optional<QString> answer;
    try {
        IdTCPClient1.Close();
        IdTCPClient1.Host = host;
        IdTCPClient1.Port = kServerPort;
        IdTCPClient1.ConnectTimeout = kConnectTimeoutMs;
        IdTCPClient1.Connect();
        lock.lock();
        post(EventType::Connected);
        lock.unlock();
        IdTCPClient1.WriteBytes(encodeLine(online.line));
        answer = IdTCPClient1.ReadLn();
    } catch (...) {
        IdTCPClient1.Close();
    }
    lock.lock();
    // Whatever the answer says, the link is up; a text other than "OK" shows only in the event's
    // `ok`.
    link = answer ? Link::Up : Link::Down;
    if (answer) {
        post(EventType::OnlineAnswered, online.message, *answer == QStringLiteral("OK"));
    } else {
        post(EventType::AttemptFailed);
    }
    changed.notify_all();
}

void ReportSender::Shared::sendFront(std::unique_lock<std::mutex>& lock) {
    const QueuedReport report = QueuedReport::fromEntry(outbox->front());
    const std::uint64_t number = outbox->frontNumber();
    IdTCPClient1.ReadTimeout = readTimeout;
    lock.unlock();
    std::optional<QString> answer;
    try {
        IdTCPClient1.WriteBytes(encodeLine(report.line));
        answer = IdTCPClient1.ReadLn();
    } catch (...) {
        IdTCPClient1.Close();
    }
    lock.lock();
    if (!answer) {
        // It stays first and goes again after the next connection's "ONLINE".
        link = Link::Down;
        post(EventType::Lost);
    } else {
        // Dropped meanwhile at the bound, it is gone already.
        if (outbox->frontNumber() == number) {
            outbox->delivered();
        }
        post(EventType::Delivered, report.message, *answer == QStringLiteral("OK"));
    }
    changed.notify_all();
}

void ReportSender::Shared::look(std::unique_lock<std::mutex>& lock) {
    // Cleared before the lock is let go, so a check asked for during the look gets a round of its
    // own.
    check = false;
    if (link != Link::Up) {
        return;
    }
    lock.unlock();
    bool alive = false;
    try {
        alive = IdTCPClient1.Connected();
    } catch (...) {
        IdTCPClient1.Close();
    }
    lock.lock();
    if (!alive) {
        link = Link::Down;
        post(EventType::Lost);
        changed.notify_all();
    }
}

ReportSender::ReportSender(std::unique_ptr<ReportOutbox> outbox, std::function<void()> notify)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->outbox = std::move(outbox);
    m_shared->notify = std::move(notify);
    // Started last, when the outbox and the callback are in place; the lambda's copy of the
    // pointer keeps the state alive for the detached thread.
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

ReportSender::~ReportSender() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stop = true;
    // post() calls it only under this mutex, so once it is cleared here no callback can reach an
    // owner that is going away, even if the thread outlasts the wait below.
    m_shared->notify = nullptr;
    m_shared->changed.notify_all();
    // The thread owns what it uses; one held by a name lookup ends on its own later.
    m_shared->changed.wait_for(lock, kThreadPatience, [this] { return m_shared->finished; });
}

void ReportSender::setReadTimeout(int ms) {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->readTimeout = ms;
}

int ReportSender::put(const QueuedReport& report, bool dropNotice) {
    const std::lock_guard lock(m_shared->mutex);
    ReportOutbox& outbox = *m_shared->outbox;
    const int error =
        dropNotice ? outbox.putDropNotice(report.entry()) : outbox.put(report.entry());
    m_shared->changed.notify_all();
    return error;
}

qint64 ReportSender::dropped() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->outbox->dropped();
}

std::size_t ReportSender::queued() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->outbox->size();
}

int ReportSender::loadOutbox() {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->outbox->load();
}

void ReportSender::connectTo(const QString& host, const QueuedReport& online) {
    const std::lock_guard lock(m_shared->mutex);
    // Replaces a request the thread has not taken up yet: the last host asked for wins.
    m_shared->connectTo.emplace(host, online);
    m_shared->changed.notify_all();
}

bool ReportSender::connecting() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->connectTo || m_shared->link == Shared::Link::Connecting;
}

void ReportSender::check() {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->check = true;
    m_shared->changed.notify_all();
}

void ReportSender::leave(std::chrono::milliseconds patience) {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->leaveBy = Shared::Clock::now() + patience;
    m_shared->changed.notify_all();
}

bool ReportSender::waitUntilClosed(std::chrono::milliseconds patience) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, patience, [this] {
        return !m_shared->leaveBy && !m_shared->connectTo && m_shared->link == Shared::Link::Down;
    });
}

std::vector<ReportSender::Event> ReportSender::takeEvents() {
    const std::lock_guard lock(m_shared->mutex);
    // Reset under the same lock that empties the list, so an event posted just after notifies anew
    // and none is left waiting unannounced.
    m_shared->notified = false;
    return std::exchange(m_shared->events, {});
}
