#include "platform/ServiceSession.h"

namespace platform {

// systemd starts a service as a plain process and ends it with SIGTERM, which
// TerminationRequests hears.
struct ServiceSession::Connection {};

ServiceSession::ServiceSession() = default;
ServiceSession::~ServiceSession() = default;

bool ServiceSession::connected() const {
    return false;
}

void ServiceSession::running() {}

void ServiceSession::stopped(int) {}

}  // namespace platform
