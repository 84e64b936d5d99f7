#include "client/ServerLink.h"

#include <utility>

#include "client/ActivityLog.h"
#include "client/ReportOutbox.h"
#include "client/ReportSender.h"
#include "common/ErrorDisplay.h"
#include "common/IntegerText.h"
#include "common/ReportTexts.h"
#include "common/TimeStamp.h"
#include "common/VclTimer.h"
#include "platform/Platform.h"

namespace {

// What "OFFLINE" and "Beenden..." may wait for the outbox to empty: the end of a session
// is not to be held up by a server that does not answer.
constexpr std::chrono::milliseconds kLeavePatience{2000};
constexpr std::chrono::milliseconds kClosePatience{2200};

}  // namespace

ServerLink::ServerLink(ActivityLog& log, const QString& outboxFile, QObject* parent)
    : QObject(parent),
      T_reconnect(new VclTimer(30000, this)),
      T_connected(new VclTimer(5000, this)),
      m_log(log),
      m_sender(std::make_unique<ReportSender>(
          std::make_unique<ReportOutbox>(diskOutboxStore(outboxFile)), [this] {
              // On the sender's thread: the events are taken on this object's.
              QMetaObject::invokeMethod(
                  this, [this] { guarded([this] { takeEvents(); }); }, Qt::QueuedConnection);
          })) {
    // A file that cannot be read is said with the first report that cannot be kept.
    m_sender->loadOutbox();
}

ServerLink::~ServerLink() = default;

void ServerLink::setRetrySeconds(const QString& seconds) {
    // Seconds to milliseconds by appending "000" to the text, so that an empty field gives
    // "000", an interval of 0, which never fires; a number too big fails as a conversion.
    T_reconnect->setInterval(toInt32(seconds + QStringLiteral("000")));
}

void ServerLink::setReadTimeout(int ms) {
    m_sender->setReadTimeout(ms);
}

std::size_t ServerLink::queued() const {
    return m_sender->queued();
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
    if (m_leaving) {
        // Going offline already; the connection closes within a moment.
        return;
    }
    T_connected->setEnabled(false);
    m_wantOnline = false;
    m_leaving = true;
    put(report::kOffline.toString());
    m_sender->leave(kLeavePatience);
}

void ServerLink::attempt() {
    // One attempt at a time: a name lookup may take longer than the retry interval.
    if (m_sender->connecting()) {
        return;
    }
    m_wantOnline = true;
    const QString host = serverAddress ? serverAddress() : QString();
    if (host.isEmpty()) {
        T_connected->setEnabled(false);
        setOnline(false);
        T_reconnect->setEnabled(true);
        return;
    }
    m_sender->connectTo(host,
                        QueuedReport::make(m_pcName, timeStamp(), report::kOnline.toString()));
}

void ServerLink::connected() {
    m_log.logA(QStringLiteral(" Mit Server verbunden..."));
    T_reconnect->setEnabled(false);
    setOnline(true);
}

void ServerLink::disconnected() {
    m_log.logA(QStringLiteral(" Vom Server getrennt..."));
    setOnline(false);
}

void ServerLink::watch() {
    if (m_online && !m_leaving) {
        m_sender->check();
    }
}

void ServerLink::retry() {
    if (m_online || m_sender->connecting()) {
        return;
    }
    m_log.logA(QStringLiteral(" Automatischer Verbindungsversuch..."));
    toggle();
}

void ServerLink::leave() {
    T_reconnect->setEnabled(false);
    if (!m_wantOnline && !m_online) {
        return;
    }
    m_wantOnline = false;
    put(report::kEnding.toString());
    if (m_online || m_sender->connecting()) {
        m_sender->leave(kLeavePatience);
        m_sender->waitUntilClosed(kClosePatience);
    }
}

void ServerLink::report(const QString& message) {
    if (m_wantOnline) {
        put(message);
    }
}

void ServerLink::put(const QString& message, bool dropNotice) {
    const QueuedReport queued = QueuedReport::make(m_pcName, timeStamp(), message);
    const int error = m_sender->put(queued, dropNotice);
    if (error == 0) {
        m_toldOutboxFailure = false;
    } else if (!std::exchange(m_toldOutboxFailure, true)) {
        // The report is sent all the same; only an end before it went would lose it.
        m_log.logA(QStringLiteral(" Meldungen können nicht gespeichert werden: ") +
                   platform::current().errorText(error));
    }
}

void ServerLink::takeEvents() {
    using Type = ReportSender::EventType;
    for (const ReportSender::Event& event : m_sender->takeEvents()) {
        switch (event.type) {
            case Type::Connected:
                if (onConnected) {
                    onConnected();
                }
                break;
            case Type::OnlineAnswered:
                if (event.ok) {
                    m_log.emptyLine();
                    m_log.logA(QStringLiteral(" Übertragung läuft..."));
                }
                T_connected->setEnabled(true);
                if (const qint64 dropped = m_sender->dropped(); dropped > 0) {
                    const QString notice =
                        QStringLiteral("%1 Meldungen verworfen (Warteschlange voll)").arg(dropped);
                    m_log.logA(u' ' + notice);
                    put(notice, true);
                }
                break;
            case Type::AttemptFailed:
                T_connected->setEnabled(false);
                setOnline(false);
                if (m_wantOnline) {
                    T_reconnect->setEnabled(true);
                }
                break;
            case Type::Delivered:
                if (event.ok) {
                    m_log.emptyLine();
                    m_log.logA(event.message == report::kOffline
                                   ? QStringLiteral(" Übertragung wird beendet...")
                                   : QStringLiteral(" übertrage: ") + event.message);
                }
                break;
            case Type::Lost:
                T_connected->setEnabled(false);
                if (std::exchange(m_leaving, false)) {
                    // Offline as asked; "OFFLINE" goes the next time.
                    if (onDisconnected) {
                        onDisconnected();
                    }
                    break;
                }
                m_log.logA(QStringLiteral(" Verbindung wurde unterbrochen..."));
                setOnline(false);
                if (m_wantOnline) {
                    T_reconnect->setEnabled(true);
                }
                break;
            case Type::Left:
                if (std::exchange(m_leaving, false) && onDisconnected) {
                    onDisconnected();
                }
                break;
        }
    }
}
