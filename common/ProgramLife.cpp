#include "common/ProgramLife.h"

#include <QApplication>
#include <QSessionManager>
#include <QWidget>
#include <cstdlib>
#include <utility>

#include "common/ErrorDisplay.h"
#include "platform/Termination.h"

namespace {

std::function<void()>& exitTeardown() {
    static std::function<void()> teardown;
    return teardown;
}

void teardownOnExit() {
    if (std::function<void()> teardown = std::exchange(exitTeardown(), {})) {
        guarded(teardown);
    }
}

// Qt ends the process with exit() when the display goes away, as when a session's end
// takes the X server first; the teardown then still runs, from the exit handlers. An
// empty function once the event loop has ended by itself.
void teardownAtExit(std::function<void()> teardown) {
    static const bool registered = std::atexit(teardownOnExit) == 0;
    (void)registered;
    exitTeardown() = std::move(teardown);
}

}  // namespace

ProgramLife::ProgramLife(std::function<void()> unattended) : m_unattended(std::move(unattended)) {
    // A request while a box of the start is open: that box and any later one give way.
    m_termination.whileStarting([this] {
        m_unattended();
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
}

int ProgramLife::run(const Window& window) {
    m_termination.onSignal([this, beenden = window.beenden] {
        m_unattended();
        guarded(beenden);
    });
    // The end of the session asks the window as a close request would. The session is not
    // held up; its end then stops the program as below.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window.context,
                     [closeQuery = window.closeQuery](QSessionManager&) { guarded(closeQuery); });
    teardownAtExit(window.teardown);
    // Where the system ends the process as soon as it has told it (the end of a Windows
    // session), the teardown runs at once.
    m_termination.onSessionEnd(&teardownOnExit);
    const int status = QApplication::exec();
    // The window's destruction runs the teardown from here on.
    teardownAtExit({});
    return status;
}

void ProgramLife::end() {
    platform::ignoreTerminationRequests();
    // exit(), not quit(): quit() would ask every shown or minimized window to close.
    QCoreApplication::exit(0);
}
