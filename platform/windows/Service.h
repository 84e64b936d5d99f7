#pragma once

#include <QString>

// What the parts of the Win32 backend tell each other of a process the service control
// manager started.
namespace platform {

// Whether the service control manager started this process (ServiceSession): a service
// has no user, and the end of a user's session is not its end.
bool runsAsService();

// A stop of the service, as a request to end in the event loop (Termination.cpp); lost
// while no TerminationRequests lives.
void requestEndFromService();

// The kinds of the service's entries in the Application event log, each a message of
// QOB_Server.exe's message table (resources/windows/events.mc) under the source the
// installation registers.
enum class ServiceEvent : unsigned { Started = 1, Ended = 2, Failure = 3, Notice = 4 };
// An entry in the event log, while the service control manager runs this process; else
// nothing (standard error has the text).
void reportServiceEvent(ServiceEvent event, const QString& text);

}  // namespace platform
