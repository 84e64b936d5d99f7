#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

// Tells the reports a cleaner sends again from the ones it makes. A cleaner sends each
// report until it is answered "OK"; when the answer was lost (the server was slow, hung, or
// the connection broke after the line was kept), it sends the same line again first on its
// next connection, right after that connection's "ONLINE". A line it gave up on may also
// still wait on the old connection and arrive after the resend. Such a line is answered and
// not kept again, so that the log and the counts hold each report once, while the line on
// the wire stays what any server takes.
//
// Promise:
// 1. A line is a resend when it is, byte for byte, one of the last kRecent lines other
//    than "ONLINE" kept for its workstation, and it is the first line after a connection's
//    "ONLINE", or comes on a connection of that workstation that a newer one has replaced.
// 2. Every other line is kept: two equal reports on one connection both count. Lines of a
//    connection that said no "ONLINE" are kept and not remembered.
// 3. A line that could not be kept after all (notKept) is no kept line.
// 4. It remembers at most kMaxStations workstations; beyond that it starts afresh.
//
// Fields: m_stations, by workstation, under m_mutex: each station under a lock of its own,
// so that the connections of different workstations never wait for each other, with its
// last kept lines in a ring (`next` the oldest) and its newest connection. A connection
// holds its workstation's station, so that its own lines need no look-up.
class ResendFilter {
public:
    static constexpr std::size_t kRecent = 16;
    static constexpr qsizetype kMaxStations = 10000;

    struct Station;
    // What the filter knows of one connection; the connection's own thread keeps it.
    struct Connection {
        std::uint64_t id = 0;
        QString workstation;
        std::shared_ptr<Station> station;
        bool firstAfterOnline = false;
    };

    // Whether `line`, received on `connection`, is to be kept.
    bool keep(Connection& connection, const QString& line);
    // The line `keep` let through could not be kept.
    void notKept(const QString& line);
    // A line the log held before the server started.
    void kept(const QString& line);
    // A line of the log's older part, read while the server already answers: older than
    // every line kept so far. Such lines count for the check once earlierDone() says the
    // part is read; until then a resend is told by the newer lines alone. The window's
    // thread only.
    void keptEarlier(const QString& line);
    void earlierDone();

    struct Station {
        std::mutex mutex;
        std::array<QString, kRecent> recent;
        std::size_t next = 0;
        std::uint64_t newest = 0;

        bool holds(const QString& line) const;
        void remember(const QString& line);
    };

private:
    std::shared_ptr<Station> stationOf(const QString& workstation);
    // The station of the line's workstation; none for an "ONLINE" or a line of no report.
    std::shared_ptr<Station> reportsStation(const QString& line);

    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Station>> m_stations;
    // The older part's last kRecent lines of each workstation, oldest first, until
    // earlierDone(); the window's thread's.
    QHash<QString, QStringList> m_earlier;
};
