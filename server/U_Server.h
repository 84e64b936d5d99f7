#pragma once

#include <QIcon>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class LogView;
class TcpServer;
class WindowHabits;

// Report lines on their way from the connection threads to the window. The threads only
// add to it; the window takes everything that has come at once, so a burst of reports
// costs the window one append, not one per line.
class ReceivedLines {
public:
    // Returns true when the window has to be told: the lines before were taken already.
    bool add(const QString& line);
    QStringList takeAll();
    // More is waiting than the window should take in one go: the connections wait for it
    // to catch up, so that what clients send cannot fill the memory.
    bool full() const { return m_characters.load() > kMaxWaiting; }

private:
    static constexpr qsizetype kMaxWaiting = 4 << 20;
    QMutex m_mutex;
    QStringList m_lines;
    std::atomic<qsizetype> m_characters{0};
};

// The report server's main window: it lives hidden in the notification area, receives the
// cleaners' reports on TCP port 6000 and keeps them in its log view and log file.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString settingsPath;
        std::optional<bool> trayAvailable;
        // Every received line also goes to standard output, for a service's log collector.
        bool echoLines;
    };

    explicit TForm1(Options options = {});
    ~TForm1() override;
    bool startRefused() const { return m_startRefused; }

    QFrame* Panel1;
    QCheckBox* CB_online;
    QLabel* Label2;
    QFrame* Panel2;
    QLabel* Label1;
    QLabel* Image1;
    LogView* Memo1;
    QMenu* PopupMenu1;
    QAction* Speichern1;
    QAction* Clear1;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu2;
    QAction* Online1;
    QAction* Anzeigen1;
    QAction* Beenden;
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

    // The listener ran out of descriptors or threads and refuses new connections.
    Q_INVOKABLE void connectionsRefused(int error);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void startListener();
    void takeReceivedLines();

    Options m_options;
    bool m_startRefused = false;
    WindowHabits* m_habits = nullptr;
    bool m_online = false;
    QString m_atomName;
    QString m_settingsPath;
    QString m_logFileName = QStringLiteral("QOB_Logfile.D00");
    std::shared_ptr<ReceivedLines> m_received = std::make_shared<ReceivedLines>();
};
