#pragma once

#include <memory>

namespace platform {

// The process as a service of the system's service manager (the Windows service control
// manager), from before the application starts until its end: the manager hears that the
// service starts, that it serves and that it has stopped, with the program's status; its
// stop and the system's shutdown reach the program as TerminationRequests' other requests
// do. Where the system has no such manager (systemd starts a plain process), or the manager
// did not start this process, or the program was not asked to run as a service, none of this
// happens.
class ServiceSession {
public:
    // Before the application starts: the manager waits for its service only briefly.
    explicit ServiceSession(bool asked);
    // Says the service stopped, if stopped() did not.
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // The service serves: it has its port.
    void running();
    // The service has ended with the program's status (0: as asked).
    void stopped(int status);
    // The service ended without serving; the manager shows why as its exit code.
    enum class Unserved { AlreadyRunning, PortTaken };
    void failed(Unserved why);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace platform
