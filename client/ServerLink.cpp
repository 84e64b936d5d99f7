#include "client/ServerLink.h"

#include "client/ActivityLog.h"
#include "common/ErrorDisplay.h"
#include "common/Failure.h"
#include "common/IntegerText.h"
#include "common/ReportLine.h"
#include "common/TcpClient.h"
#include "common/TimeStamp.h"
#include "common/VclTimer.h"

namespace {
constexpr int kServerPort = 6000;
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

ServerLink::ServerLink(ActivityLog& log, QObject* parent)
    : QObject(parent),
      IdTCPClient1(new TcpClient),
      T_reconnect(new VclTimer(30000, this)),
      T_connected(new VclTimer(5000, this)),
      m_log(log) {}

ServerLink::~ServerLink() {
    delete IdTCPClient1;
}

void ServerLink::setRetrySeconds(const QString& seconds) {
    // Seconds to milliseconds by appending "000" to the text, so that an empty field gives
    // "000", an interval of 0, which never fires; a number too big fails as a conversion.
    T_reconnect->setInterval(toInt32(seconds + QStringLiteral("000")));
}

void ServerLink::setOnline(bool online) {
    m_online = online;
    Q_EMIT onlineChanged(online);
}

void ServerLink::toggle() {
    if (!m_online) {
        attempt();
        return;
    }
    T_connected->setEnabled(false);
    try {
        send(QStringLiteral("OFFLINE"));
    } catch (...) {
        // The user asked to go offline: after telling of the failure, the client goes
        // offline all the same instead of staying "online" over a dead connection.
        showCurrentException();
    }
    IdTCPClient1->Disconnect();
}

void ServerLink::attempt() {
    IdTCPClient1->Host = serverAddress ? serverAddress() : QString();
    IdTCPClient1->Port = kServerPort;
    try {
        IdTCPClient1->ConnectTimeout = kConnectTimeoutMs;
        IdTCPClient1->Connect();
        // The connected step has run; a connection the server closed in that instant is
        // a failed attempt. Nothing here waits, so the window stays responsive.
        if (!IdTCPClient1->Connected()) {
            throw Failure(QStringLiteral("Verbindung vom Server geschlossen"));
        }
    } catch (...) {
        IdTCPClient1->Close();
        T_connected->setEnabled(false);
        setOnline(false);
        T_reconnect->setEnabled(true);
    }
}

void ServerLink::connected() {
    m_log.logA(QStringLiteral(" Mit Server verbunden..."));
    T_reconnect->setEnabled(false);
    setOnline(true);
    send(QStringLiteral("ONLINE"));
    T_connected->setEnabled(true);
}

void ServerLink::disconnected() {
    m_log.logA(QStringLiteral(" Vom Server getrennt..."));
    setOnline(false);
}

void ServerLink::watch() {
    if (IdTCPClient1->Connected()) {
        return;
    }
    T_connected->setEnabled(false);
    m_log.logA(QStringLiteral(" Verbindung wurde unterbrochen..."));
    setOnline(false);
    T_reconnect->setEnabled(true);
}

void ServerLink::retry() {
    m_log.logA(QStringLiteral(" Automatischer Verbindungsversuch..."));
    toggle();
}

void ServerLink::leave() {
    if (!m_online) {
        return;
    }
    send(QStringLiteral("Beenden..."));
    T_reconnect->setEnabled(false);
    IdTCPClient1->Disconnect();
}

void ServerLink::send(const QString& text) {
    IdTCPClient1->WriteLn(reportLine(m_pcName, timeStamp(), text));
    if (IdTCPClient1->ReadLn() != QStringLiteral("OK")) {
        return;
    }
    m_log.emptyLine();
    if (text == QStringLiteral("ONLINE")) {
        m_log.logA(QStringLiteral(" Übertragung läuft..."));
    } else if (text == QStringLiteral("OFFLINE")) {
        m_log.logA(QStringLiteral(" Übertragung wird beendet..."));
    } else {
        m_log.logA(QStringLiteral(" übertrage: ") + text);
    }
}
