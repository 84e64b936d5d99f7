#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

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
// Fields: m_connections, for each open connection that said "ONLINE", its workstation and
// whether its next line is the first after it; m_stations, by workstation, its last kept
// lines, newest last, and its newest connection.
class ResendFilter {
public:
    static constexpr std::size_t kRecent = 16;
    static constexpr qsizetype kMaxStations = 10000;

    // Whether `line`, received on `connection`, is to be kept.
    bool keep(std::uint64_t connection, const QString& line);
    // The line `keep` let through could not be kept.
    void notKept(const QString& line);
    void closed(std::uint64_t connection);
    // A line the log held before the server started.
    void kept(const QString& line);

private:
    struct Connection {
        QString workstation;
        bool firstAfterOnline = false;
    };
    struct Station {
        std::deque<QString> recent;
        std::uint64_t newest = 0;
    };
    Station& station(const QString& workstation);
    static void remember(Station& station, const QString& line);

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Connection> m_connections;
    QHash<QString, Station> m_stations;
};
