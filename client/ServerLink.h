#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ActivityLog;
class ReportSender;
class VclTimer;

// The cleaner's link to the report server: the online flag, the timers that watch the
// connection and try again, and the reports. The network is the sender's, on a thread of
// its own: nothing here waits for it. Every report made while the user wants the cleaner
// online (online, or trying again after a lost connection) goes into the outbox, a file
// beside the activity log, and reaches the server once, in order, whenever it can.
class ServerLink : public QObject {
    Q_OBJECT
public:
    ServerLink(ActivityLog& log, const QString& outboxFile, QObject* parent = nullptr);
    ~ServerLink() override;

    // Tries to connect again while offline; its interval comes from the options.
    VclTimer* const T_reconnect;
    // Looks at the connection while online.
    VclTimer* const T_connected;

    // The server's address, read afresh at every attempt.
    std::function<QString()> serverAddress;
    // The connection came up, or ended as asked: the window's handlers of these events.
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;

    bool online() const { return m_online; }
    // Reports are made: the user wants the cleaner online, whether it is or tries to be.
    bool reporting() const { return m_wantOnline; }
    // Going offline as asked: the outbox has a moment to empty before the connection closes.
    bool leaving() const { return m_leaving; }
    const QString& pcName() const { return m_pcName; }
    void setPcName(const QString& name) { m_pcName = name; }
    void setRetrySeconds(const QString& seconds);
    // How long the sender waits for an answer.
    void setReadTimeout(int ms);
    std::size_t queued() const;

    // Goes online when offline, offline when online.
    void toggle();
    void connected();
    void disconnected();
    void watch();
    void retry();
    // Says goodbye to the server and leaves, waiting a moment at most; what is left goes
    // the next time the cleaner is online.
    void leave();
    // A report with the PC name and the time stamp of this moment, into the outbox, while
    // reporting(); logged once the server has answered it "OK".
    void report(const QString& message);

Q_SIGNALS:
    void onlineChanged(bool online);

private:
    void attempt();
    void setOnline(bool online);
    void takeEvents();
    void put(const QString& message, bool dropNotice = false);

    ActivityLog& m_log;
    std::unique_ptr<ReportSender> m_sender;
    bool m_online = false;
    bool m_wantOnline = false;
    bool m_leaving = false;
    bool m_toldOutboxFailure = false;
    QString m_pcName;
};
