#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ReportOutbox;

// A report as the outbox keeps it: the whole report line, and where its message begins,
// so that the log can say what went without reading the line apart.
struct QueuedReport {
    QString line;
    QString message;

    static QueuedReport make(const QString& pcName, const QString& stamp, const QString& message);
    static QueuedReport fromEntry(const QByteArray& entry);
    QByteArray entry() const;
};

// Carries the cleaner's reports to the server on a thread of its own, so that no window,
// clipboard change or timer ever waits for the network. It connects when told, sends the
// connection's "ONLINE", then the outbox's reports one at a time, oldest first, each
// waiting for its answer; a report leaves the outbox once answered. A report whose answer
// does not come stays first, and goes again on the next connection, after its "ONLINE".
// What happens is told as events, taken on the window's thread; `notify` says that some
// wait, on the sender's thread.
class ReportSender {
public:
    enum class EventType {
        Connected,       // the TCP connection is up; its "ONLINE" goes next
        OnlineAnswered,  // "ONLINE" was answered; `ok` when with "OK"
        AttemptFailed,   // no connection, or no answer to its "ONLINE"
        Delivered,       // a report was answered; `ok` when with "OK"
        Lost,            // a report or the watch found the connection gone
        Left,            // the connection was closed as asked
    };
    struct Event {
        EventType type;
        QString message;
        bool ok = false;
    };

    ReportSender(std::unique_ptr<ReportOutbox> outbox, std::function<void()> notify);
    // Ends the thread; a name lookup under way is left to end on its own.
    ~ReportSender();
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;

    // Set before the first connection.
    void setReadTimeout(int ms);

    // The outbox, for the window's thread: 0 or the error the file gave (the report is
    // sent all the same).
    // A drop notice also starts the count of dropped reports again.
    int put(const QueuedReport& report, bool dropNotice = false);
    qint64 dropped() const;
    std::size_t queued() const;
    int loadOutbox();

    // Closes any connection and makes a new one to port 6000 of `host`, whose first line
    // is `online`.
    void connectTo(const QString& host, const QueuedReport& online);
    bool connecting() const;
    // Looks whether the connection still stands.
    void check();
    // Sends what the outbox holds for at most `patience`, then closes the connection.
    void leave(std::chrono::milliseconds patience);
    // The window's thread waits, for at most `patience`, until the connection is closed.
    bool waitUntilClosed(std::chrono::milliseconds patience) const;

    std::vector<Event> takeEvents();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
