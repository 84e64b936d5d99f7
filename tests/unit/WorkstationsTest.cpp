/*
 * Checks how a server turns report lines from workstations into an overview, a log without
 * repeated lines and a metrics file, and which addresses it lets in. Lines arrive as
 * ConnectionEvents between the opening and closing of a numbered connection; they may be folded in
 * a queue, and WorkstationTable turns them into one row per name, while lines from the log file
 * enter by calls of their own. Fixed cases cover the single rules. Two seeded random tests then
 * compare the table after many mixed steps, one against a table fed line by line, the other
 * against a simple model that also predicts the metrics. Times are passed in where the rules
 * depend on them, so those tests need not wait.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/AllowList.h"
#include "server/MetricsFile.h"
#include "server/ResendFilter.h"
#include "server/Workstations.h"

namespace {

// The base for times of receipt; tests add seconds to it to tell events apart.
const QDateTime kAt(QDate(2026, 12, 16), QTime(10, 0, 0));

// Row by row, the names, the counts and the last text.
void expectSameCounts(const WorkstationTable& a, const WorkstationTable& b) {
    // An ASSERT leaves only this function, not the calling test, but it keeps the loop from
    // indexing past the shorter table. Address, connections and times are left out because lines
    // from a log file do not supply them.
    ASSERT_EQ(a.rows().size(), b.rows().size());
    for (std::size_t i = 0; i < a.rows().size(); ++i) {
        EXPECT_EQ(a.rows()[i].name, b.rows()[i].name);
        EXPECT_EQ(a.rows()[i].rewrites, b.rows()[i].rewrites);
        EXPECT_EQ(a.rows()[i].failures, b.rows()[i].failures);
        EXPECT_EQ(a.rows()[i].reports, b.rows()[i].reports);
        EXPECT_EQ(a.rows()[i].lastText, b.rows()[i].lastText);
    }
}

TEST(ReportKindTest, EachReportIsToldByItsEnd) {
    // Where workstation is nullptr only the absence of a report is checked, and kind has no
    // effect.
    struct Case {
        const char* line;
        const char* workstation;  // nullptr: not a report
        ReportKind kind;
    };
    const Case cases[] = {
        {"PC1: 16.12.2026 10:00:00 ONLINE", "PC1", ReportKind::Online},
        {"PC1: 16.12.2026 10:00:00 OFFLINE", "PC1", ReportKind::Offline},
        {"PC1: 16.12.2026 10:00:00 Beenden...", "PC1", ReportKind::Ending},
        // At midnight the time stamp is the date alone.
        {"PC1: 16.12.2026 QOB aktiviert", "PC1", ReportKind::MonitoringOn},
        {"PC1: 12/16/26 10:00:00 AM QOB deaktiviert", "PC1", ReportKind::MonitoringOff},
        {"PC1: 16.12.2026 10:00:00 [96 12 345 678] -> [9612345678]", "PC1", ReportKind::Rewrite},
        // What was copied may end like another report; the rewrite's brackets decide.
        {"PC1: 16.12.2026 10:00:00 [1 ONLINE] -> [1ONLINE]", "PC1", ReportKind::Rewrite},
        {"PC1: 16.12.2026 10:00:00 (16.12.2026 10:00:00) Fehler Zwischenablage!", "PC1",
         ReportKind::Failure},
        // A system's error text, and texts of no kind the cleaner sends.
        {"PC1: 16.12.2026 10:00:00 Zugriff verweigert", "PC1", ReportKind::Message},
        {"PC1: 16.12.2026 10:00:00 online", "PC1", ReportKind::Message},
        {"PC1: 16.12.2026 10:00:00 ONLINE ", "PC1", ReportKind::Message},
        {"PC1: 16.12.2026 10:00:00 [96 12] -> 9612", "PC1", ReportKind::Message},
        {"PC1: ", "PC1", ReportKind::Message},
        // An empty PC name, and one with ": " in it: the first ": " ends the name.
        {": 16.12.2026 10:00:00 ONLINE", "", ReportKind::Online},
        {"Kasse: 2: 16.12.2026 10:00:00 ONLINE", "Kasse", ReportKind::Online},
        // The server's own lines, an empty line (a text ended by CR LF leaves one).
        {"16.12.2026 10:00:00 Server gestartet", nullptr, ReportKind::Message},
        {"", nullptr, ReportKind::Message},
        {"PC1:16.12.2026 ONLINE", nullptr, ReportKind::Message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<Report> report = readReport(QString::fromUtf8(c.line));
        // Must stay an ASSERT: if a report came back for a line that is none, the comparison below
        // would build a string from nullptr.
        ASSERT_EQ(report.has_value(), c.workstation != nullptr);
        if (report) {
            EXPECT_EQ(report->workstation, QString::fromUtf8(c.workstation));
            EXPECT_EQ(report->kind, c.kind);
        }
    }
}

// A name comes from the peer, so each control character becomes "?" and the length is cut to 64
// before it serves as a key. Here the tab and the escape character are replaced, while the
// harmless "[2J" behind them and the umlaut stay.
TEST(ReportKindTest, NamesAreShownWithoutControlsAndCut) {
    EXPECT_EQ(workstationKey(QStringLiteral("Kasse\t1\x1b[2J")), QStringLiteral("Kasse?1?[2J"));
    EXPECT_EQ(workstationKey(QString(200, u'x')), QString(64, u'x'));
    EXPECT_EQ(workstationKey(QStringLiteral("Lager ä")), QStringLiteral("Lager ä"));

    WorkstationTable table;
    table.addLoggedLine(QStringLiteral("PC1: ") + QString(16000, u'x'));
    EXPECT_EQ(table.rows()[0].lastText.size(), kMaxLastText) << "a long report keeps its start";
}

// An event and when the server took it in.
using Timed = std::pair<ConnectionEvent, QDateTime>;
// For an opening, the event's text field carries the peer's address; for a line it carries the
// line.
Timed opened(std::uint64_t id, const char* address) {
    return {{ConnectionEvent::Type::Opened, id, QString::fromLatin1(address)}, kAt};
}
// The offset sets the time of receipt, which is separate from the time written in the text.
Timed line(std::uint64_t id, const QString& text, int seconds = 0) {
    return {{ConnectionEvent::Type::Line, id, text}, kAt.addSecs(seconds)};
}
Timed closed(std::uint64_t id) {
    return {{ConnectionEvent::Type::Closed, id, {}}, kAt};
}
// The result is the index of a row in rows() when the event reported a failure, and empty
// otherwise.
std::optional<int> applyAt(WorkstationTable& table, const Timed& timed) {
    return table.apply(timed.first, timed.second);
}

// Searches by name because the row order depends on which name was seen first. The result refers
// into the table, so use it before the table changes again.
const Workstation& row(const WorkstationTable& table, const QString& name) {
    for (const Workstation& w : table.rows()) {
        if (w.name == name) {
            return w;
        }
    }
    // Static, so that the returned reference outlives the call when no row has the name.
    static const Workstation none = [] {
        Workstation w;
        w.name = QStringLiteral("<none>");
        return w;
    }();
    return none;
}

// Each case a run of lines on numbered connections; "-" before a line: a resend, answered
// and not kept; "!" after a line: the log could not keep it; connection 0: the line was
// in the log file at the start.
TEST(ResendFilterTest, AResentLineIsKeptOnce) {
    // Two more numbers steer the older part of the log: -1 passes the line on as one read late,
    // and -2, with an empty text, says that this part is complete.
    const struct {
        const char* name;
        std::vector<std::pair<int, const char*>> steps;
    } cases[] = {
        {"the answer to the last line was lost",
         {{1, "A: 1 ONLINE"},
          {1, "A: 1 [1 2] -> [12]"},
          {2, "A: 2 ONLINE"},
          {2, "-A: 1 [1 2] -> [12]"},
          {2, "A: 2 QOB aktiviert"}}},
        {"two equal reports on one connection both count",
         {{1, "A: 1 ONLINE"}, {1, "A: 1 [1 2] -> [12]"}, {1, "A: 1 [1 2] -> [12]"}}},
        {"a new report after ONLINE",
         {{1, "A: 1 ONLINE"},
          {1, "A: 1 QOB aktiviert"},
          {2, "A: 2 ONLINE"},
          {2, "A: 2 QOB deaktiviert"}}},
        {"the old connection's line comes after the new one's resend",
         {{1, "A: 1 ONLINE"},
          {2, "A: 2 ONLINE"},
          {2, "A: 1 [1 2] -> [12]"},
          {1, "-A: 1 [1 2] -> [12]"},
          {1, "A: 1 Beenden..."}}},
        {"another workstation's equal line",
         {{1, "A: 1 ONLINE"}, {1, "A: 1 OFFLINE"}, {2, "B: 1 ONLINE"}, {2, "B: 1 OFFLINE"}}},
        {"a line the log could not keep is no resend",
         {{1, "A: 1 ONLINE"}, {1, "A: 1 OFFLINE!"}, {2, "A: 2 ONLINE"}, {2, "A: 1 OFFLINE"}}},
        {"a line of the log file before the start",
         {{0, "A: 1 Beenden..."}, {1, "A: 2 ONLINE"}, {1, "-A: 1 Beenden..."}}},
        {"lines of a peer that said no ONLINE are kept and count for nothing",
         {{1, "A: 1 OFFLINE"}, {1, "A: 1 OFFLINE"}, {2, "A: 2 ONLINE"}, {2, "A: 1 OFFLINE"}}},
        {"a line of the log's older part, read while the server answers",
         {{-1, "A: 1 Beenden..."}, {-2, ""}, {1, "A: 2 ONLINE"}, {1, "-A: 1 Beenden..."}}},
        {"the older part's lines go behind the newer ones",
         {{0, "A: 2 Beenden..."},
          {1, "A: 3 ONLINE"},
          {1, "A: 3 OFFLINE"},
          {-1, "A: 1 QOB aktiviert"},
          {-2, ""},
          {2, "A: 4 ONLINE"},
          {2, "-A: 3 OFFLINE"},
          {3, "A: 5 ONLINE"},
          {3, "-A: 1 QOB aktiviert"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResendFilter filter;
        // One state for each connection number, kept through the whole case: what the filter does
        // with a line depends on what that connection said before.
        std::map<int, ResendFilter::Connection> connections;
        for (const auto& [connection, text] : c.steps) {
            QString line = QString::fromLatin1(text);
            const bool resend = line.startsWith(u'-');
            const bool notKept = line.endsWith(u'!');
            // Strips the marks, so the filter sees the plain line: "-A: 1 OFFLINE" and "A: 1
            // OFFLINE!" both become "A: 1 OFFLINE".
            line = line.mid(resend ? 1 : 0).chopped(notKept ? 1 : 0);
            if (connection == 0) {
                filter.kept(line);
                continue;
            }
            if (connection == -1) {
                filter.keptEarlier(line);
                continue;
            }
            if (connection == -2) {
                filter.earlierDone();
                continue;
            }
            // Creates the state when a number first appears. The id has to be set before keep(),
            // since the filter tells a repeat on the same connection, which counts, from one on
            // another, which does not.
            ResendFilter::Connection& state = connections[connection];
            state.id = static_cast<std::uint64_t>(connection);
            // True means the line is new and belongs in the log; false means it was kept before
            // and needs only an answer.
            EXPECT_EQ(filter.keep(state, line), !resend) << text;
            if (notKept) {
                // Takes back what keep() has just remembered. Otherwise the peer's second attempt
                // would be refused as a resend and the line would be lost from the log.
                filter.notKept(line);
            }
        }
    }
}

// The older part keeps to the newest kRecent lines of a workstation: sixteen newer lines
// leave none of its lines for the check.
TEST(ResendFilterTest, TheOlderPartFillsOnlyWhatTheNewerLinesLeave) {
    ResendFilter filter;
    // Fills the memory for workstation A completely, with the lines numbered 0 to 15.
    for (std::size_t i = 0; i < ResendFilter::kRecent; ++i) {
        filter.kept(QStringLiteral("A: %1 OFFLINE").arg(i));
    }
    // Finds no room left, so this line is not remembered.
    filter.keptEarlier(QStringLiteral("A: 0 QOB aktiviert"));
    filter.earlierDone();
    ResendFilter::Connection connection{1, {}, nullptr, false};
    // ONLINE has to come first: lines of a connection that has not said it are kept without being
    // compared.
    ASSERT_TRUE(filter.keep(connection, QStringLiteral("A: 1 ONLINE")));
    // Accepted as new although the log's older part holds it, because the limit left it out.
    EXPECT_TRUE(filter.keep(connection, QStringLiteral("A: 0 QOB aktiviert")));
    ResendFilter::Connection next{2, {}, nullptr, false};
    ASSERT_TRUE(filter.keep(next, QStringLiteral("A: 2 ONLINE")));
    // The newest of the sixteen is still known after the lines accepted since, so a second
    // connection's copy is refused.
    EXPECT_FALSE(filter.keep(next, QStringLiteral("A: 15 OFFLINE")));
}

// Follows two connections through reports, a change of name, closing and clearing. The steps build
// on each other, so the expected counts hold only in this order.
TEST(WorkstationTableTest, ConnectionsCountForTheNameTheyLastReportedUnder) {
    WorkstationTable table;
    applyAt(table, opened(1, "10.0.0.5"));
    applyAt(table, opened(2, "10.0.0.6"));
    EXPECT_TRUE(table.rows().empty()) << "a connection without a report names nobody";
    EXPECT_EQ(table.openConnections(), 2);

    applyAt(table, line(1, QStringLiteral("Kasse1: 16.12.2026 10:00:00 ONLINE"), 1));
    applyAt(table, line(2, QStringLiteral("Lager: 16.12.2026 10:00:00 ONLINE"), 2));
    applyAt(table, line(1, QStringLiteral("Kasse1: 16.12.2026 10:00:01 [1 2] -> [12]"), 3));
    const std::optional<int> failure = applyAt(
        table,
        line(2, QStringLiteral("Lager: 16.12.2026 10:00:02 (16.12.2026) Fehler Zwischenablage!"),
             4));
    ASSERT_TRUE(failure);
    // The failure came from the second connection, so the index must lead to Lager's row and not
    // just to any valid one.
    EXPECT_EQ(table.rows()[static_cast<std::size_t>(*failure)].name, QStringLiteral("Lager"));
    EXPECT_EQ(table.connected(), 2);
    EXPECT_EQ(table.withFailures(), 1);
    EXPECT_EQ(row(table, QStringLiteral("Kasse1")).address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(row(table, QStringLiteral("Kasse1")).rewrites, 1);
    // Both times are times of receipt: the last line came at +3 although its text says 10:00:01,
    // and since stays at +1, the first report under this name.
    EXPECT_EQ(row(table, QStringLiteral("Kasse1")).lastAt, kAt.addSecs(3));
    EXPECT_EQ(row(table, QStringLiteral("Kasse1")).since, kAt.addSecs(1));
    EXPECT_EQ(row(table, QStringLiteral("Lager")).lastText,
              QStringLiteral("16.12.2026 10:00:02 (16.12.2026) Fehler Zwischenablage!"));

    // The name is edited at the workstation while it stays connected.
    applyAt(table, line(1, QStringLiteral("Kasse2: 16.12.2026 10:00:03 QOB aktiviert")));
    // The connection moves to the new name, so the old row drops to 0 and the total stays at 2
    // instead of counting the workstation twice.
    EXPECT_EQ(row(table, QStringLiteral("Kasse1")).connections, 0);
    EXPECT_EQ(row(table, QStringLiteral("Kasse2")).connections, 1);
    EXPECT_EQ(table.connected(), 2);

    // Closing the same connection twice, or one that was never opened, must change nothing; a
    // plain counter would go down to -1 here.
    applyAt(table, closed(2));
    applyAt(table, closed(2));
    applyAt(table, closed(7));
    EXPECT_EQ(row(table, QStringLiteral("Lager")).connections, 0);
    EXPECT_EQ(table.connected(), 1);
    EXPECT_EQ(table.openConnections(), 1);

    // "Löschen": the counts start again, the connected workstation stays.
    table.clear();
    // Kasse1 and Lager have no open connection any more and vanish. Kasse2 stays with its counts
    // at 0, because its connection is still open.
    ASSERT_EQ(table.rows().size(), 1u);
    EXPECT_EQ(table.rows()[0].name, QStringLiteral("Kasse2"));
    EXPECT_EQ(table.rows()[0].reports, 0);
    EXPECT_EQ(table.withFailures(), 0);
    applyAt(table, line(1, QStringLiteral("Kasse2: 16.12.2026 10:00:04 Beenden..."), 9));
    applyAt(table, closed(1));
    EXPECT_EQ(table.rows()[0].reports, 1);
    // since starts again with the first report after clearing, here at +9, and the row remains
    // when its connection closes.
    EXPECT_EQ(table.rows()[0].since, kAt.addSecs(9));
    EXPECT_EQ(table.connected(), 0);
}

// Names come from the peers, so without a limit the table could grow with each new one. The first
// kMaxRows names get rows of their own, and the five after them are counted together in one extra
// row at the end.
TEST(WorkstationTableTest, NamesBeyondTheLimitShareOneRow) {
    WorkstationTable table;
    for (int i = 0; i < WorkstationTable::kMaxRows + 5; ++i) {
        table.addLoggedLine(QStringLiteral("PC%1: 16.12.2026 10:00:00 ONLINE").arg(i));
    }
    // A known name still reaches its own row when the table is full, so PC3 has 2 reports and the
    // shared row stays at 5.
    table.addLoggedLine(QStringLiteral("PC3: 16.12.2026 10:00:00 ONLINE"));
    ASSERT_EQ(table.rows().size(), static_cast<std::size_t>(WorkstationTable::kMaxRows) + 1);
    const Workstation& rest = table.rows().back();
    EXPECT_TRUE(rest.rest);
    EXPECT_EQ(rest.name, WorkstationTable::kRestName);
    EXPECT_EQ(rest.reports, 5);
    EXPECT_EQ(row(table, QStringLiteral("PC3")).reports, 2);
    EXPECT_FALSE(rest.lastAt.isValid()) << "the file keeps no time of receipt";
}

// The lines of the log file give the rows that the same lines gave as they came.
TEST(WorkstationTableTest, TheLogFileGivesTheRowsTheLinesGaveLive) {
    // Two of the lines are no reports, the server's own and the empty one; both ways of feeding
    // the table must ignore them.
    const QStringList lines{
        QStringLiteral("Kasse1: 16.12.2026 10:00:00 ONLINE"),
        QStringLiteral("16.12.2026 10:00:01 Server ONLINE"),
        QStringLiteral("Kasse1: 16.12.2026 10:00:02 [96 12] -> [9612]"),
        QString(),
        QStringLiteral("Lager: 16.12.2026 10:00:03 (x) Fehler Zwischenablage!"),
        QStringLiteral("Kasse1: 16.12.2026 10:00:04 OFFLINE"),
    };
    WorkstationTable live;
    WorkstationTable fromFile;
    applyAt(live, opened(1, "10.0.0.5"));
    for (const QString& text : lines) {
        // The lines all come on one connection, even Lager's: the name in the text decides the
        // row, not the connection.
        applyAt(live, line(1, text));
        fromFile.addLoggedLine(text);
    }
    // Compares only what both ways can know; the live table also has an address and times.
    expectSameCounts(live, fromFile);
}

// A large log's older part, read while lines come, gives the rows that reading the whole
// file first gave: the counts of every line once, the last text of the newest.
TEST(WorkstationTableTest, TheOlderPartReadLateGivesTheRowsOfTheWholeFile) {
    // Alt appears only once, near the front, so for most split points it is known from the older
    // part alone. Kasse1 and Lager can lie on both sides of the split.
    const QStringList file{
        QStringLiteral("Kasse1: 16.12.2026 09:00:00 ONLINE"),
        QStringLiteral("Lager: 16.12.2026 09:00:01 (x) Fehler Zwischenablage!"),
        QStringLiteral("Alt: 16.12.2026 09:00:02 [1 2] -> [12]"),
        QStringLiteral("Kasse1: 16.12.2026 09:00:03 [96 12] -> [9612]"),
        QStringLiteral("Lager: 16.12.2026 09:00:04 OFFLINE"),
        QStringLiteral("Kasse1: 16.12.2026 09:00:05 OFFLINE"),
    };
    const QStringList live{
        QStringLiteral("Lager: 16.12.2026 10:00:00 ONLINE"),
        QStringLiteral("Neu: 16.12.2026 10:00:01 [3 4] -> [34]"),
    };
    // Tries each split from nothing loaded at the start to the whole file. With loaded = 2, the
    // late table first gets the last two lines, then the live ones, and at the end the first four.
    for (qsizetype loaded = 0; loaded <= file.size(); ++loaded) {
        SCOPED_TRACE(loaded);
        WorkstationTable whole;
        WorkstationTable late;
        for (qsizetype i = 0; i < file.size(); ++i) {
            whole.addLoggedLine(file[i]);
            if (i >= file.size() - loaded) {
                late.addLoggedLine(file[i]);
            }
        }
        // The live lines must come before the older part below: an older line added afterwards
        // must not replace a newer last text. Lager has to keep its text of 10:00:00.
        for (WorkstationTable* table : {&whole, &late}) {
            applyAt(*table, opened(1, "10.0.0.5"));
            for (const QString& text : live) {
                applyAt(*table, line(1, text));
            }
        }
        // Goes through the older part in file order, so among these lines the later one still
        // gives the last text of a name that has no newer line.
        for (qsizetype i = 0; i < file.size() - loaded; ++i) {
            late.addEarlierLine(file[i]);
        }
        ASSERT_EQ(whole.rows().size(), late.rows().size());
        // Compares by name, because the row order may differ: with loaded = 2 the late table meets
        // Lager first, the whole one Kasse1.
        for (const Workstation& w : whole.rows()) {
            const Workstation& l = row(late, w.name);
            EXPECT_EQ(l.reports, w.reports) << w.name.toStdString();
            EXPECT_EQ(l.rewrites, w.rewrites) << w.name.toStdString();
            EXPECT_EQ(l.failures, w.failures) << w.name.toStdString();
            EXPECT_EQ(l.lastText, w.lastText) << w.name.toStdString();
            EXPECT_EQ(l.connections, w.connections) << w.name.toStdString();
        }
    }
}

// --- The table and its metrics file against a reference model, with a disk that fails.

// "name{workstation="x"} value" lines into name/workstation -> value.
std::map<std::pair<QString, QString>, qint64> parseMetrics(const QByteArray& text) {
    // Captures the metric's name, the label value with its escapes still in it, and a whole
    // number. The label is optional, because the values for the whole server have none.
    static const QRegularExpression sample(
        QStringLiteral(R"re(^([a-z_]+)(?:\{workstation="((?:[^"\\]|\\.)*)"\})? (-?\d+)$)re"));
    std::map<std::pair<QString, QString>, qint64> values;
    for (const QByteArray& bytes : text.split('\n')) {
        const QString l = QString::fromUtf8(bytes);
        if (l.isEmpty() || l.startsWith(u'#')) {
            continue;
        }
        const QRegularExpressionMatch m = sample.match(l);
        // A line the pattern does not fit is a failure of its own rather than being dropped, so
        // malformed output cannot pass unnoticed.
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        // Undoes the escapes of the text format, where the name a\b is written as a\\b and a quote
        // as \". The result can then be compared with the plain names of the model.
        QString name = m.captured(2);
        name.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // A sample without a label gets an empty name. It does not clash with the workstation
        // whose name is empty, since the metric names differ.
        values[{m.captured(1), name}] = m.captured(3).toLongLong();
    }
    return values;
}

// A plain second version of the rules, against which the table and the metrics are checked. It
// keeps no limit on rows and does no cutting of names, so a test using it must stay with few and
// short names.
struct Reference {
    struct Row {
        qint64 rewrites = 0;
        qint64 failures = 0;
        qint64 reports = 0;
        // Set only by live lines; a row known from the log file alone has no time and gives no
        // timestamp sample.
        std::optional<qint64> lastAt;
    };
    std::map<QString, Row> rows;
    // The name each open connection last reported under; an empty optional stands for one that has
    // not reported yet.
    std::map<std::uint64_t, std::optional<QString>> connections;
    // Counts live lines only, and is also passed to metricsText() as the server's total.
    qint64 lines = 0;

    int connectedTo(const QString& name) const {
        int count = 0;
        for (const auto& [id, owner] : connections) {
            // An optional without a value equals no name, not even the empty one, so connections
            // that have not reported are not counted for the workstation with the empty name.
            count += owner == name ? 1 : 0;
        }
        return count;
    }
    std::map<std::pair<QString, QString>, qint64> metrics() const {
        std::map<std::pair<QString, QString>, qint64> values;
        for (const auto& [name, row] : rows) {
            // The comparison turns into 1 or 0: the metric says whether a workstation is
            // connected, not how often.
            values[{QStringLiteral("qob_workstation_connected"), name}] = connectedTo(name) > 0;
            values[{QStringLiteral("qob_workstation_rewrites_total"), name}] = row.rewrites;
            values[{QStringLiteral("qob_workstation_failures_total"), name}] = row.failures;
            if (row.lastAt) {
                values[{QStringLiteral("qob_workstation_last_report_timestamp_seconds"), name}] =
                    *row.lastAt;
            }
        }
        values[{QStringLiteral("qob_server_lines_total"), QString()}] = lines;
        // Counts connections that have named no workstation too.
        values[{QStringLiteral("qob_server_connections"), QString()}] =
            static_cast<qint64>(connections.size());
        return values;
    }
};

// Only lines that cannot be folded (a name changing with every line) fill the queue;
// connections that find it full wait asleep until the window has taken the lines, and no
// longer than they are told, so that a stop is seen.
TEST(ConnectionEventsTest, AQueueFullOfUnfoldableLinesHoldsConnectionsUntilTheWindowTakesIt) {
    // The limit is far below the 100 lines that follow, so the queue can stay below it only if
    // lines are folded.
    ConnectionEvents events(10);
    for (int line = 0; line < 100; ++line) {
        events.push({ConnectionEvent::Type::Line, 1, QStringLiteral("PC: x")});
    }
    EXPECT_FALSE(events.full()) << "one workstation's lines fold";
    // Sends 21 lines that alternate between PC0 and PC1 on one connection, so no line has a
    // neighbour of the same name to fold into. push() accepts them past the limit; holding back is
    // left to the caller, through waitForRoom().
    for (int line = 0; line <= 20; ++line) {
        events.push({ConnectionEvent::Type::Line, 2, QStringLiteral("PC%1: x").arg(line % 2)});
    }
    ASSERT_TRUE(events.full());
    const auto start = std::chrono::steady_clock::now();
    // Nothing takes the queue here, so the wait must end by its own time limit, and not before it.
    events.waitForRoom(std::chrono::milliseconds(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    std::atomic<int> waited{0};
    std::vector<std::thread> connections;
    for (int c = 0; c < 20; ++c) {
        connections.emplace_back([&] {
            // The long limit tells the two ways of ending apart: a thread that returns soon was
            // woken by take() and did not run out of time.
            events.waitForRoom(std::chrono::seconds(60));
            ++waited;
        });
    }
    // Gives the threads time to reach the wait. One that starts late also leaves the count at 0,
    // so a slow machine does not break the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited, 0);
    qint64 lines = 0;
    // Taking empties the queue and wakes the threads. Folded events stand for several lines, so
    // the sum uses lines() and must reach 100 + 21, with none lost to folding or to the limit.
    for (const ConnectionEvent& event : events.take()) {
        lines += event.lines();
    }
    EXPECT_EQ(lines, 121);
    for (std::thread& connection : connections) {
        connection.join();
    }
    EXPECT_EQ(waited, 20);
    EXPECT_FALSE(events.full());
}

// The window taking the queue now and then, with lines folded while it is behind, ends
// with the overview the lines would have built one by one.
TEST(ConnectionEventsModelTest, FoldedLinesBuildTheTableTheLinesBuildOneByOne) {
    // The environment variable sets another number of runs, for instance a longer search; unset,
    // zero or not a number, it reads as 0 and 300 applies.
    const int runs = qEnvironmentVariableIntValue("QOB_MODEL_RUNS") > 0
                         ? qEnvironmentVariableIntValue("QOB_MODEL_RUNS")
                         : 300;
    // Longer than the 64 characters a name is cut to, so the two names that differ only in their
    // last digit share one row. Folding must treat them as the table does.
    const QString longName(70, u'K');
    const QStringList lines{
        QStringLiteral("Kasse1: 16.12.2026 ONLINE"),
        QStringLiteral("Kasse1: 16.12.2026 [1 2] -> [12]"),
        QStringLiteral("Kasse1: 16.12.2026 (x) Fehler Zwischenablage!"),
        QStringLiteral("Lager: 16.12.2026 [3 4] -> [34]"),
        QStringLiteral("Lager: 16.12.2026 Zugriff verweigert"),
        QStringLiteral("La\x01ger: 16.12.2026 OFFLINE"),
        // Two names the overview cuts to one.
        longName + QStringLiteral("1: 16.12.2026 (y) Fehler Zwischenablage!"),
        longName + QStringLiteral("2: 16.12.2026 [5 6] -> [56]"),
        // Lines that are no report.
        QString(),
        QStringLiteral("16.12.2026 10:00:00 irgendwas"),
    };
    for (int seed = 1; seed <= runs; ++seed) {
        // Puts the seed into each failure message, so that a failing run can be repeated.
        SCOPED_TRACE("QOB_MODEL seed " + std::to_string(seed));
        std::mt19937 random(static_cast<unsigned>(seed));
        // Gives 0 to n - 1, and n must not be 0. The plain remainder is used because the sequence
        // of mt19937 is fixed by the standard, while the results of the library's distributions
        // are not; a seed thus means the same steps on each platform.
        auto pick = [&random](int n) {
            return static_cast<int>(random() % static_cast<unsigned>(n));
        };
        // A limit of 1 to 4 is reached within a few steps, so that folding happens often.
        ConnectionEvents events(static_cast<std::size_t>(1 + pick(4)));
        WorkstationTable folded;
        WorkstationTable oneByOne;
        qint64 foldedLines = 0;
        qint64 linesOneByOne = 0;
        // The rows for which a failure was reported. Sets are compared and not counts, since
        // several failures folded into one event are reported once.
        std::set<int> notified;
        std::set<int> notifiedOneByOne;
        // As the listener has it: a connection's lines come between its opening and its
        // closing, and no connection comes back.
        std::vector<std::uint64_t> open;
        // Grows with each opening, so that an id is not used again after its connection has
        // closed.
        std::uint64_t nextId = 1;
        for (int step = 0; step < 120; ++step) {
            // Of the twelve values, 0 opens, 1 closes, 2 takes the queue and the other nine send a
            // line. With no connection open, any value opens one.
            const int op = pick(12);
            // pick(0) would divide by zero, so the index is fixed at 0 while nothing is open; the
            // branch taken then does not use it.
            const std::size_t which =
                open.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(open.size())));
            ConnectionEvent event{ConnectionEvent::Type::Line, 0, {}};
            if (op == 0 || open.empty()) {
                event = {ConnectionEvent::Type::Opened, nextId,
                         QStringLiteral("10.0.0.%1").arg(nextId)};
                open.push_back(nextId++);
            } else if (op == 1) {
                event = {ConnectionEvent::Type::Closed, open[which], {}};
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(which));
            } else if (op == 2) {
                // Only here does the folded table advance. Until then it lags behind, while the
                // other table gets each event at once.
                for (const ConnectionEvent& taken : events.take()) {
                    foldedLines += taken.lines();
                    if (const std::optional<int> row = folded.apply(taken, kAt)) {
                        notified.insert(*row);
                    }
                }
                // After every take: the table is the one built line by line.
                SCOPED_TRACE("step " + std::to_string(step));
                // The macro is needed because an ASSERT inside the helper returns only from the
                // helper, and the loop below relies on equal sizes.
                ASSERT_NO_FATAL_FAILURE(expectSameCounts(folded, oneByOne));
                for (std::size_t i = 0; i < folded.rows().size(); ++i) {
                    EXPECT_EQ(folded.rows()[i].address, oneByOne.rows()[i].address);
                    EXPECT_EQ(folded.rows()[i].connections, oneByOne.rows()[i].connections);
                }
                EXPECT_EQ(foldedLines, linesOneByOne);
                EXPECT_EQ(notified, notifiedOneByOne);
                // Stops at the first failing step; the following ones would only repeat the same
                // difference.
                if (HasFailure()) {
                    return;
                }
                continue;
            } else {
                event.connection = open[which];
                event.text = lines[pick(static_cast<int>(lines.size()))];
            }
            linesOneByOne += event.lines();
            // The same event goes straight into this table and then into the queue, so after a
            // take both have seen the same events.
            if (const std::optional<int> row = oneByOne.apply(event, kAt)) {
                notifiedOneByOne.insert(*row);
            }
            events.push(event);
        }
    }
}

// Runs random steps on the table and on a simple model side by side and compares them after each
// step. The metrics file is written through a function that sometimes fails, which shows that an
// older, whole file survives and that a failure is announced just once.
TEST(WorkstationModelTest, TableAndMetricsFileFollowTheModelThroughFailingWrites) {
    const int runs = qEnvironmentVariableIntValue("QOB_MODEL_RUNS") > 0
                         ? qEnvironmentVariableIntValue("QOB_MODEL_RUNS")
                         : 300;
    // Includes a quote and a backslash, which need escaping in the metrics file, and an empty
    // name.
    const QStringList names{QStringLiteral("Kasse1"), QStringLiteral("Lager"),
                            QStringLiteral("Büro \"2\""), QStringLiteral("a\\b"), QString()};
    // The positions matter: below, index 2 counts as a rewrite and index 3 as a failure, so a new
    // text belongs at the end.
    const QStringList messages{
        QStringLiteral("ONLINE"), QStringLiteral("OFFLINE"), QStringLiteral("[1 2] -> [12]"),
        QStringLiteral("(x) Fehler Zwischenablage!"), QStringLiteral("Zugriff verweigert")};
    for (int seed = 1; seed <= runs; ++seed) {
        SCOPED_TRACE("QOB_MODEL seed " + std::to_string(seed));
        std::mt19937 random(static_cast<unsigned>(seed));
        auto pick = [&random](int n) {
            return static_cast<int>(random() % static_cast<unsigned>(n));
        };

        WorkstationTable table;
        Reference model;
        // The content of the file in memory; empty until a write first succeeds.
        std::optional<QByteArray> disk;
        bool diskFails = false;
        // The function given here takes the place of the disk and returns an error number, or 0
        // for success. On failure it leaves the old content alone, as the checks below expect.
        MetricsFile file(QStringLiteral("/metrics"),
                         [&](const QString& path, const QByteArray& bytes) {
                             EXPECT_EQ(path, QStringLiteral("/metrics/qob_server.prom"));
                             if (diskFails) {
                                 return 28;  // ENOSPC: the old file stays whole
                             }
                             disk = bytes;
                             return 0;
                         });
        // What the file should hold: the model's metrics at the last successful write, which may
        // be older than the present model.
        std::optional<std::map<std::pair<QString, QString>, qint64>> written;
        bool failing = false;
        for (int step = 0; step < 80; ++step) {
            // Of the ten values, 0 opens, 1 closes, 2 to 5 send a line, 6 adds a line from the log
            // file, 7 clears, and 8 and 9 write the metrics.
            const int op = pick(10);
            // With only four ids, the steps also open a connection that is open already, close one
            // that is not, and send lines on unopened ones.
            const std::uint64_t id = static_cast<std::uint64_t>(pick(4));
            const QDateTime at = kAt.addSecs(step);
            if (op == 0) {
                table.apply({ConnectionEvent::Type::Opened, id, QStringLiteral("10.0.0.1")}, at);
                // Opening an id again forgets the name it had reported under.
                model.connections[id] = std::nullopt;
            } else if (op == 1) {
                table.apply({ConnectionEvent::Type::Closed, id, {}}, at);
                model.connections.erase(id);
            } else if (op <= 5) {
                const QString name = names[pick(static_cast<int>(names.size()))];
                const int message = pick(static_cast<int>(messages.size()));
                const QString text =
                    name + QStringLiteral(": 16.12.2026 10:00:00 ") + messages[message];
                ++model.lines;
                table.apply({ConnectionEvent::Type::Line, id, text}, at);
                Reference::Row& row = model.rows[name];
                ++row.reports;
                row.rewrites += message == 2;
                row.failures += message == 3;
                row.lastAt = at.toSecsSinceEpoch();
                // A line on an unopened connection still counts for its workstation, but must not
                // make it look connected.
                if (model.connections.count(id) != 0) {
                    model.connections[id] = name;
                }
            } else if (op == 6) {
                const QString name = names[pick(static_cast<int>(names.size()))];
                table.addLoggedLine(name + QStringLiteral(": 16.12.2026 OFFLINE"));
                // A line from the log file adds to the reports alone: it sets no time and is not
                // part of the server's total of lines.
                ++model.rows[name].reports;
            } else if (op == 7) {
                table.clear();
                // Clearing keeps a row, with its counts at 0, just for the names that an open
                // connection last reported under.
                std::map<QString, Reference::Row> kept;
                for (const auto& [connection, owner] : model.connections) {
                    if (owner) {
                        kept[*owner] = {};
                    }
                }
                model.rows = kept;
            } else {
                // About one write in three fails.
                diskFails = pick(3) == 0;
                bool tell = false;
                const int error = file.write(metricsText(table, model.lines), tell);
                EXPECT_EQ(error != 0, diskFails);
                // For the results fail, fail, success, fail, tell is true, false, false, true: a
                // success in between makes the next failure worth saying again.
                EXPECT_EQ(tell, diskFails && !failing) << "a failure is said once";
                failing = diskFails;
                if (!diskFails) {
                    written = model.metrics();
                }
            }
            // After every step: the table is the model's, the file the last whole write.
            ASSERT_EQ(table.rows().size(), model.rows.size()) << "step " << step;
            // The sizes are equal at this point, so finding each row's name in the model also
            // rules out names the table lacks.
            for (const Workstation& w : table.rows()) {
                ASSERT_EQ(model.rows.count(w.name), 1u) << w.name.toStdString();
                const Reference::Row& expected = model.rows.at(w.name);
                EXPECT_EQ(w.reports, expected.reports) << w.name.toStdString();
                EXPECT_EQ(w.rewrites, expected.rewrites);
                EXPECT_EQ(w.failures, expected.failures);
                EXPECT_EQ(w.connections, model.connectedTo(w.name));
            }
            // Before the first successful write both are empty, and there is nothing to compare.
            ASSERT_EQ(disk.has_value(), written.has_value());
            if (disk) {
                // Checked after each step and not only after writes, so changes to the table that
                // have not been written must not show in the file.
                ASSERT_EQ(parseMetrics(*disk), *written) << "step " << step << "\n"
                                                         << disk->toStdString();
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Who may report: an empty setting lets everyone in; a faulty entry lets nobody in rather
// than everyone, and the valid entries beside it still count.
TEST(AllowListTest, AddressesAndNetworksLetInOnlyWhomTheyName) {
    const struct {
        const char* setting;
        QStringList rejected;
        QStringList in;
        QStringList out;
    } cases[] = {
        {"", {}, {"10.0.0.1", ""}, {}},
        {" , ", {}, {"10.0.0.1", ""}, {}},
        {"192.168.10.0/24, 10.1.2.3",
         {},
         {"192.168.10.0", "192.168.10.255", "10.1.2.3"},
         {"192.168.11.1", "10.1.2.4", "", "fe80::1"}},
        {"192.168.10.77/24", {}, {"192.168.10.1"}, {"192.168.9.255"}},
        {"0.0.0.0/0", {}, {"1.2.3.4", "255.255.255.255"}, {""}},
        {"127.0.0.1/32", {}, {"127.0.0.1"}, {"127.0.0.2"}},
        {"Kasse1, 10.0.0.1", {"Kasse1"}, {"10.0.0.1"}, {"10.0.0.2"}},
        {"10.0.0.256, 10.0.0/8, 10.0.0.1/33, 10.0.0.1/, 10.0.0.1/+8, 1.2.3.4.5, 10.0.0.01x",
         {"10.0.0.256", "10.0.0/8", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/+8", "1.2.3.4.5",
          "10.0.0.01x"},
         {},
         {"10.0.0.1", "1.2.3.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        QStringList rejected;
        const AllowList list = AllowList::parse(QString::fromLatin1(c.setting), rejected);
        // The faulty entries come back as they were written, in their order and without the blanks
        // around them.
        EXPECT_EQ(rejected, c.rejected);
        // Only the first two settings have the empty address. In the last one no entry is valid,
        // and yet the list must not count as empty.
        EXPECT_EQ(list.everyone(), c.in.contains(QString()));
        for (const QString& address : c.in) {
            EXPECT_TRUE(list.allows(address)) << address.toStdString();
        }
        for (const QString& address : c.out) {
            EXPECT_FALSE(list.allows(address)) << address.toStdString();
        }
    }
}

// A scan must not flood the log: each address once an hour, at most kMostNamed within an
// hour, and the first one beyond that says so once.
TEST(AllowListTest, TurnedAwayAddressesAreNamedOnceAnHourAndNotBeyondALimit) {
    using Say = RefusalNotes::Say;
    using std::chrono::minutes;
    RefusalNotes notes;
    // An arbitrary origin: the times are passed in, so two hours go by without waiting.
    const RefusalNotes::Clock::time_point start;
    EXPECT_EQ(notes.note(QStringLiteral("10.0.0.1"), start), Say::Address);
    // An hour counts in full: at 59 minutes the address is still held back, at 60 it is named
    // again. That second naming starts a new hour.
    EXPECT_EQ(notes.note(QStringLiteral("10.0.0.1"), start + minutes(59)), Say::Nothing);
    EXPECT_EQ(notes.note(QStringLiteral("10.0.0.1"), start + minutes(60)), Say::Address);

    const auto at = start + minutes(61);
    for (std::size_t i = 1; i < RefusalNotes::kMostNamed; ++i) {
        ASSERT_EQ(notes.note(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), at),
                  Say::Address);
    }
    EXPECT_EQ(notes.note(QStringLiteral("10.2.0.1"), at), Say::NoMore);
    EXPECT_EQ(notes.note(QStringLiteral("10.2.0.2"), at), Say::Nothing);
    EXPECT_EQ(notes.note(QStringLiteral("10.0.0.1"), at), Say::Nothing);
    notes.checkRepresentation();
    // The first naming is an hour old: its room is free again.
    EXPECT_EQ(notes.note(QStringLiteral("10.2.0.2"), start + minutes(120)), Say::Address);
    EXPECT_EQ(notes.note(QStringLiteral("10.2.0.3"), start + minutes(120)), Say::NoMore);
    // At minute 121 the large batch named at minute 61 is an hour old as well, so there is room
    // again.
    EXPECT_EQ(notes.note(QStringLiteral("10.2.0.3"), at + minutes(60)), Say::Address);
    notes.checkRepresentation();
}

}  // namespace
