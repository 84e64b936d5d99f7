#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "common/SettingsFile.h"
#include "server/MetricsFile.h"
#include "server/Workstations.h"
#include "ui_U_Server.h"

class FilteredLog;
class QCheckBox;
class QMenu;
class QSplitter;
class QStackedWidget;
class WorkstationOverview;
class QSystemTrayIcon;
class LineEcho;
class KeptLog;
class OlderLogLines;
class ReportReceiver;
class TcpServer;
class WindowHabits;

// The report server's main window: it lives hidden in the notification area, receives the
// cleaners' reports on TCP port 6000 and keeps them in its log view and log file. Its
// controls come from the designer file U_Server.ui, each under its own name.
class TForm1 : public QWidget, public Ui_TForm1 {
    Q_OBJECT
public:
    struct Options {
        QString settingsPath;
        std::optional<bool> trayAvailable;
        // Run as a service, where no display is: every line of the log also goes to
        // standard output for the log collector, and the window is never shown (nobody
        // could see it, and painting it would only cost the answers their speed).
        bool service;
    };

    explicit TForm1(Options options = {});
    ~TForm1() override;
    bool startRefused() const { return m_startRefused; }

    // --- what the designer file does not hold
    QMenu* PopupMenu1;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu2;
    QList<QIcon> ImageList_24;
    QList<QIcon> ImageList_16;
    TcpServer* IdTCPServer1;

    bool online() const { return m_online; }

    void FormCreate();
    void FormCloseQuery();
    void FormDestroy();
    void CB_onlineClick();
    void Online1Click();
    void Speichern1Click();
    void Clear1Click();
    void Anzeigen1Click();
    void TrayIcon1DblClick();
    void BeendenClick();

    // --- the workstation overview beside the log view
    QCheckBox* CB_arbeitsplaetze;
    WorkstationOverview* Overview;
    FilteredLog* FilteredMemo;
    const WorkstationTable& workstations() const { return m_workstations; }
    // The received lines and the connections' events into the log view and the overview.
    void showReceived();
    void writeMetrics();
    // The listener ran out of descriptors or threads and refuses new connections.
    Q_INVOKABLE void connectionsRefused(int error);
    // A connection from an address outside Server_Allow was turned away unread; an empty
    // address: more than the log names within an hour.
    Q_INVOKABLE void connectionNotAllowed(const QString& address);
    // The log file refused a line, which was therefore not answered, or one of the
    // server's own; said once until a line is written again.
    Q_INVOKABLE void lineNotStored(int error);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void buildMenus();
    void connectHandlers();
    void setUpListener();
    // Gives every caption the width its text needs in the window's font.
    void fitCaptions();
    void startListener();
    void buildOverview();
    void readOverviewSettings();
    // Who may report, said in the log when it is not everyone.
    void readAllowSetting();
    void overviewFromLogFile();
    // The older part of the log is read: its figures are complete.
    void olderPartRead();
    void overviewChanged(bool reset);
    void notifyFailure(int row);
    void takeEvents();

    Options m_options;
    const FileLocations m_files;
    const QString m_logFileName;
    bool m_startRefused = false;
    bool m_tornDown = false;
    WindowHabits* m_habits = nullptr;
    bool m_online = false;
    QString m_atomName;
    std::unique_ptr<LineEcho> m_echo;
    // Shared with the connection threads, which outlive no teardown but may outlive the
    // window's other members.
    std::shared_ptr<KeptLog> m_log;
    std::shared_ptr<ReportReceiver> m_receiver;
    std::unique_ptr<OlderLogLines> m_olderLines;
    // The counts lack the log's older part, which is still being read; unlike
    // m_olderLines it stays set when the teardown stops the reader, whose end leaves the
    // counts partial.
    bool m_countsPartial = false;
    WorkstationTable m_workstations;
    qint64 m_linesTotal = 0;
    QSplitter* m_split = nullptr;
    QStackedWidget* m_logStack = nullptr;
    std::optional<MetricsFile> m_metrics;
};
