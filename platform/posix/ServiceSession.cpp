#include "platform/ServiceSession.h"

namespace platform {

// systemd starts a service as a plain process and ends it with SIGTERM, which
// TerminationRequests hears.
struct ServiceSession::Connection {};

ServiceSession::ServiceSession(bool) {}
ServiceSession::~ServiceSession() = default;

void ServiceSession::running() {}

void ServiceSession::stopped(int) {}

// systemd sees the program's exit status.
void ServiceSession::failed(Unserved) {}

}  // namespace platform
