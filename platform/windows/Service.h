#pragma once

// What the parts of the Win32 backend tell each other of a process the service control
// manager started.
namespace platform {

// Whether the service control manager started this process (ServiceSession): a service
// has no user, and the end of a user's session is not its end.
bool runsAsService();

// A stop of the service, as a request to end in the event loop (Termination.cpp); lost
// while no TerminationRequests lives.
void requestEndFromService();

}  // namespace platform
