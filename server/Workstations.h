#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// What a cleaner reports, told by the end of its report line.
enum class ReportKind {
    Online,
    Offline,
    Ending,
    MonitoringOn,
    MonitoringOff,
    Rewrite,
    Failure,
    // A text of no known kind (a system's error text, an older or newer cleaner's).
    Message
};

// A received line read as "<PC name>: <time stamp> <message>".
struct Report {
    QString workstation;  // as received
    QString text;         // the time stamp and the message
    ReportKind kind;
};
// Nothing for a line without ": " (an empty line, the server's own lines).
std::optional<Report> readReport(const QString& line);

// A workstation's name as the overview shows and keys it: control characters as '?', at
// most 64 characters, so that no name can grow a row or break a line of the metrics.
QString workstationKey(const QString& received);
inline constexpr qsizetype kMaxNameLength = 64;
// What a row keeps of its last report: a line may be 16 K characters, and 10 000 rows of
// them would hold hundreds of megabytes for a glance.
inline constexpr qsizetype kMaxLastText = 256;

// What a connection's thread tells the overview: it opened (with the peer's address), a
// line went into the log, it closed. No time: the window stamps each batch once, so that
// the connections' threads, which answer, spend nothing on the clock.
struct ConnectionEvent {
    enum class Type { Opened, Line, Closed };
    Type type;
    std::uint64_t connection;
    // A line: the last one of those this event stands for.
    QString text;
    // The lines folded in ahead of `text` while the window was behind, counted by kind.
    struct Earlier {
        qint64 lines = 0;
        qint64 reports = 0;
        qint64 rewrites = 0;
        qint64 failures = 0;
    } earlier = {};
    // When its last report came, among all lines: a fold keeps the event where its first
    // line was, while another connection's lines for the same row may have come since.
    std::uint64_t sequence = 0;

    qint64 lines() const { return type == Type::Line ? 1 + earlier.lines : 0; }
};

// Between the connection threads and the window: the threads push without waiting for
// the window, the window takes everything in its next batch of received lines.
//
// Invariant: the events taken, applied in order, leave the overview as the lines one by
// one would; a connection's events keep their order. Once `foldAfter` lines wait, a
// connection's line is counted into its own latest line event when that is of the same
// workstation, so that the window falling behind never holds up an answer; only a
// connection whose lines cannot be folded (a name changing with every line) fills the
// queue up to twice the bound and then waits.
class ConnectionEvents {
public:
    explicit ConnectionEvents(std::size_t foldAfter = 100000) : m_foldAfter(foldAfter) {}

    // True when the event is the first to wait: the window is then to be told.
    bool push(ConnectionEvent event);
    std::vector<ConnectionEvent> take();
    // Lines that could not be folded fill the queue: a connection reads no further meanwhile.
    bool full() const { return m_lines.load(std::memory_order_relaxed) > 2 * m_foldAfter; }
    // While full, waits until the window has taken the events, at most `patience`. Asleep:
    // a thousand connections waking every few milliseconds to look would take the
    // processor from the window they wait for.
    void waitForRoom(std::chrono::milliseconds patience);

private:
    const std::size_t m_foldAfter;
    std::mutex m_mutex;
    std::condition_variable m_taken;
    std::vector<ConnectionEvent> m_events;
    // Each connection's latest event in m_events.
    std::unordered_map<std::uint64_t, std::size_t> m_latest;
    std::atomic<std::size_t> m_lines{0};
    std::uint64_t m_sequence = 0;
};

struct Workstation {
    QString name;
    // Where its reports came from: the address of the connection that last reported.
    QString address;
    // Open connections whose last report carried this name.
    int connections = 0;
    // The server's time of receipt: unknown for lines read from the log file.
    QDateTime lastAt;
    QString lastText;
    qint64 rewrites = 0;
    qint64 failures = 0;
    qint64 reports = 0;
    QDateTime since;
    // The one row for every name beyond the limit.
    bool rest = false;
    // The sequence of the line that set `address` and `lastText`.
    std::uint64_t lastSequence = 0;
    // `lastText` came from a line newer than any a late read of the log's older part finds.
    bool lastIsNewest = false;
};

// The workstations seen in what the log holds: built from the log file's lines at start
// and from the connections' events, emptied with the log. Rows keep their index until
// clear(); at most kMaxRows named ones, then one row for the rest.
class WorkstationTable {
public:
    static constexpr int kMaxRows = 10000;
    static const QString kRestName;

    // A line of the log file, read at start: no connection, no time of receipt.
    void addLoggedLine(const QString& line);
    // A line of the log file older than every line added or applied so far (the log's
    // older part, read while the server already answers): it counts, but the rows keep the
    // last text the newer lines gave them.
    void addEarlierLine(const QString& line);
    // `at`: when the server took the event in. Returns the row a failure report went to,
    // for the notification.
    std::optional<int> apply(const ConnectionEvent& event, const QDateTime& at);
    // "Löschen": the counts start again; rows of open connections stay.
    void clear();

    const std::vector<Workstation>& rows() const { return m_rows; }
    // Workstations with an open connection, and those that reported failures.
    int connected() const;
    int withFailures() const;
    int openConnections() const { return static_cast<int>(m_connections.size()); }

private:
    struct Connection {
        QString address;
        std::optional<int> row;
    };
    int rowFor(const QString& received);
    void forget(std::uint64_t connection);
    std::optional<int> count(int row, const Report& report, const QDateTime& at, bool last);

    std::vector<Workstation> m_rows;
    QHash<QString, int> m_index;
    std::optional<int> m_restRow;
    std::map<std::uint64_t, Connection> m_connections;
};
