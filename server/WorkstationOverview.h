#pragma once

#include <QAbstractTableModel>
#include <QPlainTextEdit>
#include <QSortFilterProxyModel>
#include <QWidget>

#include "server/Workstations.h"

class KeptLog;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

// The workstation table as the overview shows it: one row per workstation, its columns
// sortable by their values.
class WorkstationModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The counts before the long text of the last report, so that a narrow overview shows
    // them.
    enum Column { Name, Address, Connected, Rewrites, Failures, LastReport, Since, kColumns };
    static constexpr int kSortRole = Qt::UserRole;

    explicit WorkstationModel(const WorkstationTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // After events were applied: rows added at the end, all others possibly changed.
    void tableGrew();
    // After the table was emptied.
    void tableReset();
    const Workstation& workstation(int row) const {
        return m_table.rows()[static_cast<std::size_t>(row)];
    }

private:
    const WorkstationTable& m_table;
    int m_rows = 0;
};

// Workstations with failures first, whichever column sorts the rest.
class WorkstationSort : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The log view narrowed to one workstation's lines: a reading of the log, never a change of
// it. It keeps the newest lines only, as the log view does.
class FilteredLog : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit FilteredLog(KeptLog& log, QWidget* parent = nullptr);
    void showWorkstation(const QString& key);

private:
    void refill();
    void add(const QStringList& lines);

    KeptLog& m_log;
    QString m_key;
};

// The overview beside the log view: the table, "Alle" to see every line again, and the
// choice of a notification for each failure as it comes.
class WorkstationOverview : public QWidget {
    Q_OBJECT
public:
    explicit WorkstationOverview(const WorkstationTable& table, QWidget* parent = nullptr);

    WorkstationModel& model() { return *m_model; }
    QTableView& view() { return *m_view; }
    QCheckBox& notifyBox() { return *m_notify; }
    QPushButton& allButton() { return *m_all; }
    // The workstation whose lines the log view shows; empty for all.
    QString chosen() const;
    // After the table changed: rows added or changed, or (`reset`) emptied. A hidden
    // overview sorts nothing: it takes the table anew when it is shown, so that a service,
    // whose window nobody sees, spends no time on it.
    void tableChanged(bool reset);

Q_SIGNALS:
    void chosenChanged(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_stale = false;
    WorkstationModel* m_model;
    WorkstationSort* m_sort;
    QTableView* m_view;
    QPushButton* m_all;
    QCheckBox* m_notify;
};
