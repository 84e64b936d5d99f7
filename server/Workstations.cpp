/*
 * Turns report lines of the form "name: text" into counts per workstation. Events are pushed into
 * a locked queue, taken out all at once and applied to the table one by one. When many lines wait,
 * a connection's successive reports are folded into one event that carries the counts of those it
 * replaced. The table has no lock of its own, so its callers must not use it from several threads
 * at once. Rows are referred to by index, so they are only ever appended, except in clear, which
 * renumbers them and the connections together.
 */
#include "server/Workstations.h"

#include <QStringView>
#include <algorithm>
#include <iterator>

#include "common/ReportTexts.h"

namespace {

// The cleaner's messages by how their report line ends: the time stamp ahead of them has
// the workstation's own format, so only the end is sure.
struct KindByMessage {
    QStringView message;
    ReportKind kind;
};
constexpr KindByMessage kKinds[] = {
    {report::kOnline, ReportKind::Online},
    {report::kOffline, ReportKind::Offline},
    {report::kEnding, ReportKind::Ending},
    {report::kMonitoringOn, ReportKind::MonitoringOn},
    {report::kMonitoringOff, ReportKind::MonitoringOff},
};

// The first match wins: the fixed messages, then the failure ending, then the test for a rewrite.
// A text that fits none is a plain message.
ReportKind kindOf(const QString& text) {
    for (const KindByMessage& known : kKinds) {
        // Index of the character just ahead of the message, which must be a space. For a text of
        // 10 and a message of 6 characters it is 3; a negative value means there is no room for
        // one, and must be ruled out before the text is indexed.
        const qsizetype before = text.size() - known.message.size() - 1;
        if (before >= 0 && text.endsWith(known.message) && text[before] == u' ') {
            return known.kind;
        }
    }
    if (text.endsWith(report::kFailureEnding)) {
        return ReportKind::Failure;
    }
    return report::isRewrite(text) ? ReportKind::Rewrite : ReportKind::Message;
}

}  // namespace

const QString WorkstationTable::kRestName = QStringLiteral("(weitere)");

std::optional<Report> readReport(const QString& line) {
    // The first colon followed by a space divides the line, so "PC7: 10:00 a: b" gives the name
    // "PC7" and the text "10:00 a: b". A name containing that pair would be cut short.
    const qsizetype colon = line.indexOf(QStringView(u": "));
    if (colon < 0) {
        return std::nullopt;
    }
    Report report{line.left(colon), line.mid(colon + 2), ReportKind::Message};
    report.kind = kindOf(report.text);
    return report;
}

// Gives the name under which a row is stored and found. Control characters become question marks,
// so "A", tab, "B" turns into "A?B"; names that differ only there or beyond the length limit share
// a row.
QString workstationKey(const QString& received) {
    QString key = received.left(kMaxNameLength);
    std::replace_if(
        key.begin(), key.end(), [](QChar c) { return c.category() == QChar::Other_Control; }, u'?');
    return key;
}

namespace {

// Counts `into`'s last line among its earlier ones and makes `line` its last, when both
// carry the same name. (Two names the overview shows as one stay two events: correct, only
// not folded.)
bool fold(ConnectionEvent& into, const ConnectionEvent& line) {
    const QString& text = line.text;
    const std::optional<Report> last = readReport(into.text);
    const std::optional<Report> next = readReport(text);
    // A report behind lines that are none would create its row ahead of others' lines.
    if (next && (!last || last->workstation != next->workstation)) {
        return false;
    }
    ++into.earlier.lines;
    if (!next) {
        // Not a report: it only counts as a line; the last report stays the last.
        return true;
    }
    // The report being replaced moves into the earlier counts, while the new one is left for apply
    // to count. A failure followed by a rewrite gives earlier.reports 1 and earlier.failures 1,
    // with the rewrite as the event's text.
    ++into.earlier.reports;
    into.earlier.rewrites += last->kind == ReportKind::Rewrite ? 1 : 0;
    into.earlier.failures += last->kind == ReportKind::Failure ? 1 : 0;
    into.text = text;
    // The number goes with the text, so that apply can tell which of two connections reported
    // last.
    into.sequence = line.sequence;
    return true;
}

}  // namespace

// Answers true only when the queue was empty before, so a caller can wake the reader once per
// batch. A folded line answers false, as the event it joined is still waiting.
bool ConnectionEvents::push(ConnectionEvent event) {
    const bool line = event.type == ConnectionEvent::Type::Line;
    std::lock_guard lock(m_mutex);
    if (line) {
        // Numbered under the lock, so that the numbers follow the order in which lines arrive
        // across all connections.
        event.sequence = ++m_sequence;
    }
    const auto latest = m_latest.find(event.connection);
    if (line && m_lines.load(std::memory_order_relaxed) >= m_foldAfter &&
        latest != m_latest.end()) {
        ConnectionEvent& into = m_events[latest->second];
        // Only the connection's latest event may take the line. If that is an opening or a
        // closing, the line is queued behind it and the order is kept.
        if (into.type == ConnectionEvent::Type::Line && fold(into, event)) {
            return false;
        }
    }
    // The size before the append is the index of the new event.
    m_latest[event.connection] = m_events.size();
    m_events.push_back(std::move(event));
    if (line) {
        m_lines.fetch_add(1, std::memory_order_relaxed);
    }
    return m_events.size() == 1;
}

std::vector<ConnectionEvent> ConnectionEvents::take() {
    std::vector<ConnectionEvent> taken;
    {
        std::lock_guard lock(m_mutex);
        m_lines.store(0, std::memory_order_relaxed);
        // The stored indexes point into the queue, so they must go in the same locked step as its
        // events.
        m_latest.clear();
        taken = std::exchange(m_events, {});
    }
    // Notified after the lock is released, so that a woken thread does not run straight into it.
    m_taken.notify_all();
    return taken;
}

// Returns when there is room or when the patience has run out, without saying which. A push
// afterwards is accepted either way.
void ConnectionEvents::waitForRoom(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_mutex);
    m_taken.wait_for(lock, patience, [this] { return !full(); });
}

int WorkstationTable::rowFor(const QString& received) {
    const QString key = workstationKey(received);
    // Looked up before the limit is tested, so known workstations keep their own row when the
    // table is full.
    if (const auto found = m_index.constFind(key); found != m_index.constEnd()) {
        return *found;
    }
    // The collecting row is created at the first name beyond the limit and is not in the index. A
    // workstation that really bears its name therefore gets a row of its own.
    if (m_index.size() >= kMaxRows) {
        if (!m_restRow) {
            m_restRow = static_cast<int>(m_rows.size());
            m_rows.push_back(Workstation{kRestName, {}, 0, {}, {}, 0, 0, 0, {}, true});
        }
        return *m_restRow;
    }
    const int row = static_cast<int>(m_rows.size());
    m_rows.push_back(Workstation{key, {}, 0, {}, {}, 0, 0, 0, {}, false});
    m_index.insert(key, row);
    return row;
}

// Returns the row only for a failure. An invalid time leaves both times as they are, so a row read
// from the log gets its start with its first live report. `last` decides only whether the text is
// replaced.
std::optional<int> WorkstationTable::count(int row, const Report& report, const QDateTime& at,
                                           bool last) {
    Workstation& workstation = m_rows[static_cast<std::size_t>(row)];
    if (!workstation.since.isValid()) {
        workstation.since = at;
    }
    ++workstation.reports;
    if (at.isValid()) {
        workstation.lastAt = at;
    }
    if (last) {
        workstation.lastText = report.text.left(kMaxLastText);
    }
    if (report.kind == ReportKind::Rewrite) {
        ++workstation.rewrites;
    } else if (report.kind == ReportKind::Failure) {
        ++workstation.failures;
        return row;
    }
    return std::nullopt;
}

void WorkstationTable::addLoggedLine(const QString& line) {
    if (const std::optional<Report> report = readReport(line)) {
        const int row = rowFor(report->workstation);
        count(row, *report, {}, true);
        // From now on lines from the older part of the log add to the counts but cannot replace
        // this text.
        m_rows[static_cast<std::size_t>(row)].lastIsNewest = true;
    }
}

void WorkstationTable::addEarlierLine(const QString& line) {
    if (const std::optional<Report> report = readReport(line)) {
        const int row = rowFor(report->workstation);
        // The mark stays unset here, so among older lines each one replaces the text of the one
        // before, until a newer source has set it.
        count(row, *report, {}, !m_rows[static_cast<std::size_t>(row)].lastIsNewest);
    }
}

std::optional<int> WorkstationTable::apply(const ConnectionEvent& event, const QDateTime& at) {
    switch (event.type) {
        case ConnectionEvent::Type::Opened:
            // Should the number still be known, its old entry must give back its row's count
            // before it is overwritten.
            forget(event.connection);
            m_connections[event.connection] = Connection{event.text, std::nullopt};
            return std::nullopt;
        case ConnectionEvent::Type::Closed:
            forget(event.connection);
            return std::nullopt;
        case ConnectionEvent::Type::Line:
            break;
    }
    const std::optional<Report> report = readReport(event.text);
    if (!report) {
        return std::nullopt;
    }
    // rowFor may append a row and move the others in memory, so the reference is taken only
    // afterwards.
    const int row = rowFor(report->workstation);
    Workstation& workstation = m_rows[static_cast<std::size_t>(row)];
    // Folding can put a later report ahead in the queue. If one connection's event was folded up
    // to number 9, another's report number 5 for the same workstation comes after it; it is
    // counted, but text and address stay.
    const bool last = event.sequence >= workstation.lastSequence;
    if (last) {
        workstation.lastSequence = event.sequence;
        workstation.lastIsNewest = true;
    }
    // A connection belongs to the name it last reported under: the name can be edited at
    // the workstation while it stays connected.
    if (const auto it = m_connections.find(event.connection); it != m_connections.end()) {
        Connection& connection = it->second;
        if (connection.row != row) {
            if (connection.row) {
                --m_rows[static_cast<std::size_t>(*connection.row)].connections;
            }
            connection.row = row;
            ++workstation.connections;
        }
        if (last) {
            workstation.address = connection.address;
        }
    }
    workstation.reports += event.earlier.reports;
    workstation.rewrites += event.earlier.rewrites;
    workstation.failures += event.earlier.failures;
    const std::optional<int> failed = count(row, *report, at, last);
    // A failure hidden among the folded reports must be announced even when the last report is
    // none. One event names its row once, however many failures it carries.
    return event.earlier.failures > 0 ? std::optional<int>(row) : failed;
}

// An unknown connection is ignored, and one that has not reported yet has no row to correct.
void WorkstationTable::forget(std::uint64_t connection) {
    if (const auto it = m_connections.find(connection); it != m_connections.end()) {
        if (it->second.row) {
            --m_rows[static_cast<std::size_t>(*it->second.row)].connections;
        }
        m_connections.erase(it);
    }
}

// Keeps the rows that still have connections, with their counts at zero, and drops the rest. If
// only rows 0 and 2 of three are connected, row 2 becomes row 1, and its connections must follow.
void WorkstationTable::clear() {
    std::vector<Workstation> kept;
    QHash<QString, int> index;
    std::optional<int> restRow;
    std::map<int, int> moved;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const Workstation& old = m_rows[row];
        if (old.connections == 0) {
            continue;
        }
        const int now = static_cast<int>(kept.size());
        moved[static_cast<int>(row)] = now;
        kept.push_back(
            Workstation{old.name, old.address, old.connections, {}, {}, 0, 0, 0, {}, old.rest});
        if (old.rest) {
            restRow = now;
        } else {
            index.insert(old.name, now);
        }
    }
    for (auto& [id, connection] : m_connections) {
        if (connection.row) {
            // The lookup finds each row: a connection that has one is counted in it, and rows with
            // a count above zero were kept.
            connection.row = moved.at(*connection.row);
        }
    }
    m_rows = std::move(kept);
    m_index = std::move(index);
    m_restRow = restRow;
}

// Counts rows, not connections: a workstation connected twice counts once, and so does the
// collecting row, whatever it holds.
int WorkstationTable::connected() const {
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const Workstation& w) { return w.connections > 0; }));
}

int WorkstationTable::withFailures() const {
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const Workstation& w) { return w.failures > 0; }));
}
