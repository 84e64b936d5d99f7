#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace platform {

// The system's requests to end the program (on POSIX SIGTERM, SIGINT and SIGHUP; on
// Windows a console's Ctrl+C, Ctrl+Break and close, and the end of the session), as calls
// of `request` in the event loop of `context`'s thread, for as long as this object lives.
// Where the system ends the process as soon as it has told it (the end of a Windows
// session), `request` is called at once and then `finish`, which does what the request
// left to the event loop.
class TerminationRequests {
public:
    TerminationRequests(QObject& context, std::function<void()> request,
                        std::function<void()> finish);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

// From here on requests to end are ignored: the program is on its way out through its
// teardown, which a late request must not cut short.
void ignoreTerminationRequests();

}  // namespace platform
