#pragma once

#include <functional>
#include <memory>

#include "server/AllowList.h"
#include "server/ResendFilter.h"
#include "server/Workstations.h"

class KeptLog;
class TcpConnection;
class TcpServer;

// The server's connection work, on each connection's own thread: every received line goes
// into the kept log, then "OK" answers it. It never touches the window: what happened waits
// in its events, and the window hears of it through the notices, which may only queue work
// for the window's thread. Nothing here waits for that thread, so the window never waits
// for a connection either.
class ReportReceiver : public std::enable_shared_from_this<ReportReceiver> {
public:
    struct Notices {
        // Lines or connection events wait for the window (told once until it takes them).
        std::function<void()> waiting;
        // The log file refused a line, which was therefore not answered.
        std::function<void(int error)> notStored;
        // The listener ran out of descriptors or threads and refuses new connections.
        std::function<void(int error)> refused;
        // A connection from an address the allow list leaves out was closed unread: named
        // once an hour for each address; an empty address says that more were turned away
        // than the log names.
        std::function<void(const QString& address)> notAllowed;
    };

    ReportReceiver(std::shared_ptr<KeptLog> log, Notices notices);

    // Serves the connections `listener` accepts from now on; the listener is stopped before
    // this receiver goes.
    void serve(TcpServer& listener);
    // Only connections from these addresses are served; set before the listener starts.
    void allowOnly(AllowList allowed) { m_allowed = std::move(allowed); }
    // Runs once for every line, as long as the connection lasts.
    void IdTCPServer1Execute(TcpConnection& AContext);

    ConnectionEvents& events() { return m_events; }
    ResendFilter& resends() { return m_resends; }

private:
    const std::shared_ptr<KeptLog> m_log;
    const Notices m_notices;
    ConnectionEvents m_events;
    ResendFilter m_resends;
    // The accepting thread's alone.
    AllowList m_allowed;
    RefusalNotes m_refusals;
};
