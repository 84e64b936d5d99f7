/*
 * Shows the workstation table as a sortable grid and narrows the log to one workstation's lines.
 * The model reads the shared table in place and remembers only how many rows it has announced. A
 * sorting proxy stands between model and view, so a row of the view must be mapped back before it
 * indexes the table. The table is changed first and tableChanged called afterwards; a hidden
 * overview only notes that it is out of date. A new selection goes out as a key, and the filtered
 * log, given such a key, keeps the lines whose sender has the same one.
 */
#include "server/WorkstationOverview.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "common/KeptLog.h"
#include "common/TimeStamp.h"

namespace {

// Filtered lines kept, as many as a full log view holds of short reports.
constexpr int kFilteredLines = 20000;

// The column number is the index, so the texts must stand in the order of the Column enum. Nothing
// is checked here; headerData tests the range before it calls.
const QString& header(int column) {
    static const QString headers[] = {
        QStringLiteral("Arbeitsplatz"), QStringLiteral("Adresse"),
        QStringLiteral("Verbunden"),    QStringLiteral("Umschreibungen"),
        QStringLiteral("Fehler"),       QStringLiteral("Letzte Meldung"),
        QStringLiteral("Seit")};
    return headers[column];
}

// Rows known only from the log file have no time, because their lines are counted without one;
// they get an empty text.
QString shownTime(const QDateTime& at) {
    return at.isValid() ? timeStamp(at.toLocalTime()) : QString();
}

}  // namespace

WorkstationModel::WorkstationModel(const WorkstationTable& table, QObject* parent)
    : QAbstractTableModel(parent), m_table(table) {
    // From here on m_rows changes only between a begin and an end call, so that proxy and view
    // never meet a row they were not told of.
    m_rows = static_cast<int>(table.rows().size());
}

int WorkstationModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int WorkstationModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant WorkstationModel::data(const QModelIndex& index, int role) const {
    // The limit is the announced count, not the table's size: the table may already hold new rows
    // that tableGrew has yet to announce.
    if (!index.isValid() || index.row() >= m_rows) {
        return {};
    }
    const Workstation& w = m_table.rows()[static_cast<std::size_t>(index.row())];
    const bool failed = w.failures > 0;
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case Name:
                    return w.name;
                case Address:
                    return w.address;
                case Connected:
                    return w.connections > 0 ? QStringLiteral("ja") : QStringLiteral("nein");
                case LastReport:
                    // Without a time the text stands alone, with no dash ahead of it.
                    return w.lastAt.isValid()
                               ? shownTime(w.lastAt) + QStringLiteral(" – ") + w.lastText
                               : w.lastText;
                case Rewrites:
                    return w.rewrites;
                case Failures:
                    return w.failures;
                case Since:
                    return shownTime(w.since);
            }
            break;
        case kSortRole:
            // Sorting uses the values behind the texts: connections by number instead of "ja" and
            // "nein", times as times. As day-first text, 02.01.2027 would come before 31.12.2026.
            switch (index.column()) {
                case Connected:
                    return w.connections;
                case LastReport:
                    return w.lastAt;
                case Since:
                    return w.since;
                default:
                    // The remaining columns already display their plain value; the counts stay
                    // numbers, so 9 sorts before 10.
                    return data(index, Qt::DisplayRole);
            }
        case Qt::FontRole:
            // The column is not asked here or in the colours and tooltip below, so a failure marks
            // the whole row.
            if (failed) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            break;
        case Qt::ForegroundRole:
            if (failed) {
                return QBrush(QColor(0x9c, 0x00, 0x06));
            }
            break;
        case Qt::BackgroundRole:
            if (failed) {
                return QBrush(QColor(0xff, 0xc7, 0xce));
            }
            break;
        case Qt::ToolTipRole:
            if (failed) {
                return QStringLiteral("%1 Fehler gemeldet").arg(w.failures);
            }
            break;
        case Qt::TextAlignmentRole:
            if (index.column() == Rewrites || index.column() == Failures) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            break;
        default:
            break;
    }
    return {};
}

QVariant WorkstationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns) {
        return header(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The table has grown before this is called, and m_rows hides the new rows until they are
// announced. From 3 to 5 rows, it inserts rows 3 to 4 and then reports 0 to 4 as changed, since an
// event may have altered any of them.
void WorkstationModel::tableGrew() {
    const int rows = static_cast<int>(m_table.rows().size());
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    // An empty table has no last cell: its row would be -1.
    if (m_rows > 0) {
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, kColumns - 1));
    }
}

// The only way for the row count to shrink. A reset also drops the view's selection, so it costs
// the user the chosen workstation.
void WorkstationModel::tableReset() {
    beginResetModel();
    m_rows = static_cast<int>(m_table.rows().size());
    endResetModel();
}

// Only whether a row has failures matters here, not how many: rows with 1 and 50 failures are
// ordered by the chosen column. With a failed left and a clean right row, ascending answers true
// and descending false; in both directions the failed row ends up on top.
bool WorkstationSort::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QModelIndex leftFailures = left.siblingAtColumn(WorkstationModel::Failures);
    const QModelIndex rightFailures = right.siblingAtColumn(WorkstationModel::Failures);
    const bool leftFailed = leftFailures.data(WorkstationModel::kSortRole).toLongLong() > 0;
    const bool rightFailed = rightFailures.data(WorkstationModel::kSortRole).toLongLong() > 0;
    if (leftFailed != rightFailed) {
        // The view turns the answer round when it sorts downwards.
        return (sortOrder() == Qt::AscendingOrder) == leftFailed;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

FilteredLog::FilteredLog(KeptLog& log, QWidget* parent) : QPlainTextEdit(parent), m_log(log) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(kFilteredLines);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAccessibleName(QStringLiteral("Protokoll des Arbeitsplatzes"));
    // New lines are only filtered and appended; after a reset the text is rebuilt from what the
    // log holds then.
    connect(&log, &KeptLog::appended, this, &FilteredLog::add);
    connect(&log, &KeptLog::reset, this, &FilteredLog::refill);
}

void FilteredLog::showWorkstation(const QString& key) {
    // The key must be set before the refill, which filters by it.
    m_key = key;
    refill();
}

void FilteredLog::refill() {
    clear();
    add(m_log.view());
}

void FilteredLog::add(const QStringList& lines) {
    // An empty key means that no workstation is chosen: this view then stays empty.
    if (m_key.isEmpty()) {
        return;
    }
    for (const QString& line : lines) {
        const std::optional<Report> report = readReport(line);
        // The sender's name is compared in its shortened and cleaned form, as the table stores it;
        // a raw name that is too long would never match its row. Lines that are no reports are
        // left out.
        if (report && workstationKey(report->workstation) == m_key) {
            appendPlainText(line);
        }
    }
}

WorkstationOverview::WorkstationOverview(const WorkstationTable& table, QWidget* parent)
    : QWidget(parent),
      m_model(new WorkstationModel(table, this)),
      m_sort(new WorkstationSort(this)),
      m_view(new QTableView(this)),
      m_all(new QPushButton(QStringLiteral("Alle"), this)),
      m_notify(new QCheckBox(QStringLiteral("Fehler melden"), this)) {
    // This must precede the modelReset connection below. Slots run in the order they were
    // connected, so the proxy and the selection are already reset when chosen() is asked there.
    m_sort->setSourceModel(m_model);
    m_sort->setSortRole(WorkstationModel::kSortRole);
    m_sort->setDynamicSortFilter(true);
    m_view->setModel(m_sort);
    m_view->setAccessibleName(QStringLiteral("Arbeitsplätze"));
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(WorkstationModel::Name, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideRight);
    // Widths from the texts a column usually holds: sizing them by their contents would
    // measure every row at each change.
    QHeaderView* columns = m_view->horizontalHeader();
    columns->setStretchLastSection(true);
    const QFontMetrics metrics = m_view->fontMetrics();
    // One sample per column, in the order of the enum. The loop runs to kColumns, so a new column
    // needs an entry here too.
    const char* const typical[] = {
        "Arbeitsplatz_",       "255.255.255.255", "Verbunden_",
        "Umschreibungen_",     "Fehler_",         "16.12.2026 10:00:00 – [96 12 345",
        "16.12.2026 10:00:00_"};
    for (int column = 0; column < WorkstationModel::kColumns; ++column) {
        // The samples are narrow strings, and one holds a dash outside ASCII, hence the conversion
        // from UTF-8.
        columns->resizeSection(column,
                               metrics.horizontalAdvance(QString::fromUtf8(typical[column])) + 12);
    }
    m_all->setToolTip(QStringLiteral("Das Protokoll aller Arbeitsplätze zeigen"));
    m_notify->setToolTip(QStringLiteral("Jeden gemeldeten Fehler sofort anzeigen"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Arbeitsplätze"), this));
    top->addStretch();
    top->addWidget(m_notify);
    top->addWidget(m_all);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(m_view);

    // The selection model comes from setModel and would be replaced by another such call, so this
    // connection has to follow it. A model reset clears the selection without this signal, which
    // is why the reset is connected separately.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT chosenChanged(chosen()); });
    // A table emptied with the log has no row chosen.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { Q_EMIT chosenChanged(chosen()); });
    // Clearing the selection triggers selectionChanged, so the button needs no signal of its own
    // to report that all are shown.
    connect(m_all, &QPushButton::clicked, m_view, &QAbstractItemView::clearSelection);
}

// One flag serves both kinds of change, because the later reset reads the row count anew whether
// the table grew or was emptied. A widget also counts as hidden while its parent window is.
void WorkstationOverview::tableChanged(bool reset) {
    if (!isVisible()) {
        m_stale = true;
    } else if (reset) {
        m_model->tableReset();
    } else {
        m_model->tableGrew();
    }
}

void WorkstationOverview::showEvent(QShowEvent* event) {
    if (m_stale) {
        m_stale = false;
        // The rows are renewed before the first painting. The selection goes with them, so a
        // workstation chosen before the overview was hidden is no longer chosen if the table
        // changed meanwhile.
        m_model->tableReset();
    }
    QWidget::showEvent(event);
}

QString WorkstationOverview::chosen() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return {};
    }
    // The view's rows are in sorted order: its row 0 may be row 7 of the table.
    const QModelIndex source = m_sort->mapToSource(rows.first());
    const Workstation& w = m_model->workstation(source.row());
    // The collecting row stands for many names, so no single key would find its lines; choosing it
    // counts as choosing all.
    return w.rest ? QString() : w.name;
}
