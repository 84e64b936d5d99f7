#include "server/ResendFilter.h"

#include <algorithm>

#include "server/Workstations.h"

bool ResendFilter::Station::holds(const QString& line) const {
    return std::find(recent.begin(), recent.end(), line) != recent.end();
}

void ResendFilter::Station::remember(const QString& line) {
    recent[next] = line;
    next = (next + 1) % kRecent;
}

std::shared_ptr<ResendFilter::Station> ResendFilter::stationOf(const QString& workstation) {
    const std::lock_guard lock(m_mutex);
    std::shared_ptr<Station>& station = m_stations[workstation];
    if (!station) {
        // Names beyond any shop's count come from a scan or a fault; forgetting costs no
        // line, only the recognition of a resend that happens to come just then.
        if (m_stations.size() > kMaxStations) {
            m_stations.clear();
            return m_stations[workstation] = std::make_shared<Station>();
        }
        station = std::make_shared<Station>();
    }
    return station;
}

bool ResendFilter::keep(Connection& connection, const QString& line) {
    // The connection's own workstation, the common case, is told without reading the line
    // apart.
    const qsizetype name = connection.workstation.size();
    const bool own = connection.station && line.startsWith(connection.workstation) &&
                     QStringView(line).sliced(name).startsWith(u": ");
    std::optional<Report> report;
    if (!own) {
        report = readReport(line);
    }
    const bool online = own ? line.endsWith(u" ONLINE") && line.size() >= name + 2 + 7
                            : report && report->kind == ReportKind::Online;
    if (online) {
        if (!own) {
            connection.workstation = report->workstation;
            connection.station = stationOf(report->workstation);
        }
        connection.firstAfterOnline = true;
        const std::lock_guard lock(connection.station->mutex);
        connection.station->newest = connection.id;
        return true;
    }
    // A cleaner says "ONLINE" first on every connection; lines of any other peer are
    // nobody's resends.
    if (!connection.station) {
        return true;
    }
    const bool first = std::exchange(connection.firstAfterOnline, false);
    if (!own) {
        // Another name on this connection (its PC name changed): never a resend, but a
        // line a later connection under that name may send again.
        if (report) {
            const std::shared_ptr<Station> other = stationOf(report->workstation);
            const std::lock_guard lock(other->mutex);
            other->remember(line);
        }
        return true;
    }
    Station& station = *connection.station;
    const std::lock_guard lock(station.mutex);
    if ((first || station.newest != connection.id) && station.holds(line)) {
        return false;
    }
    station.remember(line);
    return true;
}

std::shared_ptr<ResendFilter::Station> ResendFilter::reportsStation(const QString& line) {
    const std::optional<Report> report = readReport(line);
    if (!report || report->kind == ReportKind::Online) {
        return nullptr;
    }
    return stationOf(report->workstation);
}

void ResendFilter::notKept(const QString& line) {
    const std::shared_ptr<Station> station = reportsStation(line);
    if (!station) {
        return;
    }
    const std::lock_guard lock(station->mutex);
    // The newest one of its equals: step back from where the next one goes.
    for (std::size_t back = 1; back <= kRecent; ++back) {
        QString& recent = station->recent[(station->next + kRecent - back) % kRecent];
        if (recent == line) {
            recent.clear();
            return;
        }
    }
}

void ResendFilter::kept(const QString& line) {
    if (const std::shared_ptr<Station> station = reportsStation(line)) {
        const std::lock_guard lock(station->mutex);
        station->remember(line);
    }
}

void ResendFilter::keptEarlier(const QString& line) {
    const std::optional<Report> report = readReport(line);
    if (!report || report->kind == ReportKind::Online) {
        return;
    }
    QStringList& lines = m_earlier[report->workstation];
    if (lines.size() == static_cast<qsizetype>(kRecent)) {
        lines.removeFirst();
    }
    lines.append(line);
}

void ResendFilter::earlierDone() {
    for (auto it = m_earlier.cbegin(); it != m_earlier.cend(); ++it) {
        const std::shared_ptr<Station> station = stationOf(it.key());
        const std::lock_guard lock(station->mutex);
        QStringList lines = it.value();
        for (std::size_t i = 0; i < kRecent; ++i) {
            if (const QString& newer = station->recent[(station->next + i) % kRecent];
                !newer.isNull()) {
                lines.append(newer);
            }
        }
        lines = lines.mid(std::max<qsizetype>(0, lines.size() - static_cast<qsizetype>(kRecent)));
        station->recent = {};
        station->next = 0;
        for (const QString& kept : std::as_const(lines)) {
            station->remember(kept);
        }
    }
    m_earlier.clear();
}
