#include "server/ResendFilter.h"

#include <algorithm>

#include "server/Workstations.h"

ResendFilter::Station& ResendFilter::station(const QString& workstation) {
    // Names beyond any shop's count come from a scan or a fault; forgetting costs no line,
    // only the recognition of a resend that happens to come just then.
    if (m_stations.size() >= kMaxStations && !m_stations.contains(workstation)) {
        m_stations.clear();
    }
    return m_stations[workstation];
}

void ResendFilter::remember(Station& station, const QString& line) {
    station.recent.push_back(line);
    if (station.recent.size() > kRecent) {
        station.recent.pop_front();
    }
}

bool ResendFilter::keep(std::uint64_t connection, const QString& line) {
    const std::optional<Report> report = readReport(line);
    const std::lock_guard lock(m_mutex);
    const auto open = m_connections.find(connection);
    if (report && report->kind == ReportKind::Online) {
        m_connections[connection] = {report->workstation, true};
        station(report->workstation).newest = connection;
        return true;
    }
    // A cleaner says "ONLINE" first on every connection; lines of any other peer are
    // nobody's resends.
    if (open == m_connections.end()) {
        return true;
    }
    const bool first = std::exchange(open->second.firstAfterOnline, false);
    if (!report) {
        return true;
    }
    Station& kept = station(report->workstation);
    const bool replaced = kept.newest != connection;
    if (open->second.workstation == report->workstation && (first || replaced) &&
        std::find(kept.recent.begin(), kept.recent.end(), line) != kept.recent.end()) {
        return false;
    }
    remember(kept, line);
    return true;
}

void ResendFilter::notKept(const QString& line) {
    const std::optional<Report> report = readReport(line);
    if (!report || report->kind == ReportKind::Online) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    const auto station = m_stations.find(report->workstation);
    if (station == m_stations.end()) {
        return;
    }
    std::deque<QString>& recent = station->recent;
    if (const auto last = std::find(recent.rbegin(), recent.rend(), line); last != recent.rend()) {
        recent.erase(std::next(last).base());
    }
}

void ResendFilter::closed(std::uint64_t connection) {
    const std::lock_guard lock(m_mutex);
    m_connections.erase(connection);
}

void ResendFilter::kept(const QString& line) {
    const std::optional<Report> report = readReport(line);
    if (!report || report->kind == ReportKind::Online) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    remember(station(report->workstation), line);
}
