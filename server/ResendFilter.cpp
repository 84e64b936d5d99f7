#include "server/ResendFilter.h"

#include "server/Workstations.h"

bool ResendFilter::keep(std::uint64_t connection, const QString& line) {
    const std::optional<Report> report = readReport(line);
    const std::lock_guard lock(m_mutex);
    const auto open = m_connections.find(connection);
    if (!report) {
        if (open != m_connections.end()) {
            open->second.firstAfterOnline = false;
        }
        return true;
    }
    Station& station = m_stations[report->workstation];
    if (report->kind == ReportKind::Online) {
        m_connections[connection] = {report->workstation, true};
        station.newest = connection;
        return true;
    }
    if (open != m_connections.end() && open->second.workstation == report->workstation) {
        const bool first = std::exchange(open->second.firstAfterOnline, false);
        const bool replaced = station.newest != connection;
        if ((first || replaced) && line == station.last) {
            return false;
        }
    }
    station.beforeLast = std::exchange(station.last, line);
    return true;
}

void ResendFilter::notKept(const QString& line) {
    const std::optional<Report> report = readReport(line);
    if (!report || report->kind == ReportKind::Online) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    const auto station = m_stations.find(report->workstation);
    if (station != m_stations.end() && station->last == line) {
        station->last = station->beforeLast;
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
    Station& station = m_stations[report->workstation];
    station.beforeLast = std::exchange(station.last, line);
}
