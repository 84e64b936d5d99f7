#include "server/ReportReceiver.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/KeptLog.h"
#include "common/ReportLine.h"
#include "common/TcpServer.h"

namespace {

// What the resend check knows of the connection this thread serves: each connection has a
// thread of its own, from its OnConnect to its OnDisconnect.
ResendFilter::Connection& resendState() {
    thread_local ResendFilter::Connection state;
    return state;
}

}  // namespace

ReportReceiver::ReportReceiver(std::shared_ptr<KeptLog> log, Notices notices)
    : m_log(std::move(log)), m_notices(std::move(notices)) {}

void ReportReceiver::serve(TcpServer& listener) {
    // A connection thread holds the receiver, and with it the log, until it ends.
    const std::shared_ptr<ReportReceiver> self = shared_from_this();
    listener.OnAccept = [self](const QString& address) {
        if (self->m_allowed.allows(address)) {
            return true;
        }
        switch (self->m_refusals.note(address, RefusalNotes::Clock::now())) {
            case RefusalNotes::Say::Address:
                self->m_notices.notAllowed(address);
                break;
            case RefusalNotes::Say::NoMore:
                self->m_notices.notAllowed(QString());
                break;
            case RefusalNotes::Say::Nothing:
                break;
        }
        return false;
    };
    listener.OnConnect = [self](TcpConnection& connection) {
        resendState() = ResendFilter::Connection{connection.Id(), {}, nullptr, false};
        if (self->m_events.push(
                {ConnectionEvent::Type::Opened, connection.Id(), connection.PeerAddress()})) {
            self->m_notices.waiting();
        }
    };
    listener.OnExecute = [self](TcpConnection& connection) {
        self->IdTCPServer1Execute(connection);
    };
    listener.OnDisconnect = [self](TcpConnection& connection) {
        if (self->m_events.push({ConnectionEvent::Type::Closed, connection.Id(), QString()})) {
            self->m_notices.waiting();
        }
    };
    listener.OnRefused = [self](int error) { self->m_notices.refused(error); };
}

// Many run at once. "OK" is the promise that the line is kept: it leaves only once the line
// is in the file; a line the file cannot take is not answered, and the connection ends, so
// that the cleaner knows.
void ReportReceiver::IdTCPServer1Execute(TcpConnection& AContext) {
    // Not a wait for the window's lock: a stop ends the wait within a tenth of a second.
    while ((m_log->full() || m_events.full()) && !AContext.Stopping()) {
        if (m_events.full()) {
            m_events.waitForRoom(std::chrono::milliseconds(100));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const QString line = decodeLine(AContext.ReadLn());
    if (!m_resends.keep(resendState(), line)) {
        // Kept when it came first; its answer was lost on the way.
        AContext.WriteLn("OK");
        return;
    }
    KeptLog::Tell tell = KeptLog::Tell::Nothing;
    const int error = m_log->receive(line, tell);
    if (error != 0) {
        m_resends.notKept(line);
    }
    // Only a line in the log counts in the overview.
    const bool firstEvent =
        error == 0 && m_events.push({ConnectionEvent::Type::Line, AContext.Id(), line});
    if (error != 0 && tell != KeptLog::Tell::Nothing) {
        m_notices.notStored(error);
    } else if (tell != KeptLog::Tell::Nothing || firstEvent) {
        m_notices.waiting();
    }
    if (error != 0) {
        // Ends this connection without an answer; the window says why.
        throw std::system_error(error, std::generic_category());
    }
    AContext.WriteLn("OK");
}
