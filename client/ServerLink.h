#pragma once

#include <QObject>
#include <QString>
#include <functional>

class ActivityLog;
class TcpClient;
class VclTimer;

// The cleaner's link to the report server: the connection, the timers that watch it and
// try again, the online flag, and the reports.
class ServerLink : public QObject {
    Q_OBJECT
public:
    explicit ServerLink(ActivityLog& log, QObject* parent = nullptr);
    ~ServerLink() override;

    TcpClient* const IdTCPClient1;
    // Tries to connect again while offline; its interval comes from the options.
    VclTimer* const T_reconnect;
    // Looks at the connection while online.
    VclTimer* const T_connected;

    // The server's address, read afresh at every attempt.
    std::function<QString()> serverAddress;

    bool online() const { return m_online; }
    const QString& pcName() const { return m_pcName; }
    void setPcName(const QString& name) { m_pcName = name; }
    void setRetrySeconds(const QString& seconds);

    // Goes online when offline, offline when online.
    void toggle();
    void connected();
    void disconnected();
    void watch();
    void retry();
    // Says goodbye to the server and leaves, when online.
    void leave();
    // Sends one report line and waits for its answer; logs the exchange when it is "OK".
    void send(const QString& text);

Q_SIGNALS:
    void onlineChanged(bool online);

private:
    void attempt();
    void setOnline(bool online);

    ActivityLog& m_log;
    bool m_online = false;
    QString m_pcName;
};
