/*
 * Renders the workstation table and two server-wide figures as metrics text, and puts such text in
 * a file through a replace function handed in at construction. Rendering and writing are separate
 * steps: the caller passes the finished text on and learns both the error and whether it is worth
 * reporting.
 */
#include "server/MetricsFile.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Files.h"

namespace {

// A label value as the format writes it: backslash, quote and line break escaped.
QByteArray labelValue(const QString& name) {
    // Going byte by byte is sound in UTF-8: the bytes of a longer character are all 0x80 or above,
    // so none is taken for a quote, backslash or line break.
    QByteArray value;
    for (const char c : name.toUtf8()) {
        if (c == '\\' || c == '"') {
            value += '\\';
            value += c;
        } else if (c == '\n') {
            value += "\\n";
        } else {
            value += c;
        }
    }
    return value;
}

// The help text goes in unescaped, so it must hold no backslash or line break.
void family(QByteArray& text, const char* name, const char* type, const char* help) {
    text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

// Writes one family: its header once, then a line for each row that has a figure. A row for which
// `value` gives nothing is left out, and an empty table still yields the header.
template <typename Value>
void perWorkstation(QByteArray& text, const WorkstationTable& table, const char* name,
                    const char* type, const char* help, Value value) {
    family(text, name, type, help);
    for (const Workstation& w : table.rows()) {
        if (const std::optional<qint64> figure = value(w)) {
            text += QByteArray(name) + "{workstation=\"" + labelValue(w.name) + "\"} " +
                    QByteArray::number(*figure) + '\n';
        }
    }
}

}  // namespace

const QString MetricsFile::kFileName = QStringLiteral("qob_server.prom");

QByteArray metricsText(const WorkstationTable& table, qint64 linesTotal) {
    QByteArray text;
    // The comparison makes the figure 1 or 0, however many connections are open: 3 gives 1.
    perWorkstation(text, table, "qob_workstation_connected", "gauge",
                   "1 while a connection that reported under this name is open.",
                   [](const Workstation& w) { return std::optional<qint64>(w.connections > 0); });
    perWorkstation(text, table, "qob_workstation_rewrites_total", "counter",
                   "Article numbers rewritten, as the log holds them.",
                   [](const Workstation& w) { return std::optional<qint64>(w.rewrites); });
    perWorkstation(text, table, "qob_workstation_failures_total", "counter",
                   "Failed clipboard handlings, as the log holds them.",
                   [](const Workstation& w) { return std::optional<qint64>(w.failures); });
    perWorkstation(
        text, table, "qob_workstation_last_report_timestamp_seconds", "gauge",
        "When the server received the workstation's last report.", [](const Workstation& w) {
            // Without a valid time the workstation gets no line, as any number would read as a
            // real moment.
            return w.lastAt.isValid() ? std::optional<qint64>(w.lastAt.toSecsSinceEpoch())
                                      : std::nullopt;
        });
    family(text, "qob_server_lines_total", "counter", "Lines received since the server started.");
    text += "qob_server_lines_total " + QByteArray::number(linesTotal) + '\n';
    family(text, "qob_server_connections", "gauge", "Connections open now.");
    text += "qob_server_connections " + QByteArray::number(table.openConnections()) + '\n';
    return text;
}

MetricsFile::MetricsFile(const QString& folder, Replace replace)
    : m_path(QDir(folder).filePath(kFileName)), m_replace(std::move(replace)) {}

// `tell` is worked out from the previous outcome, so it must be set before m_failing is updated.
// Errors of 0, 5, 5, 0, 5 in turn give false, true, false, false, true.
int MetricsFile::write(const QByteArray& text, bool& tell) {
    const int error = m_replace(m_path, text);
    tell = error != 0 && !m_failing;
    m_failing = error != 0;
    return error;
}

// The folder is made at each write, not once at the start, so that one removed while the server
// runs can come back with the next write.
MetricsFile::Replace MetricsFile::onDisk() {
    return [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        return platform::replaceFile(path, bytes, platform::NewFile::ReadableByAll);
    };
}
