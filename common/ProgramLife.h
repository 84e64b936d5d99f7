#pragma once

#include <QObject>
#include <functional>

#include "common/TerminationSignals.h"

class QApplication;

// How both programs live from their start to their end, whatever ends them: a request to
// end (a signal, Ctrl+C, the end of the session) goes through the window's teardown as
// "Beenden" does, also when it comes while a box of the start is open; Qt's exit when the
// display goes away runs the teardown as well.
class ProgramLife {
public:
    // Before the window starts. `unattended` makes the boxes from then on give way.
    explicit ProgramLife(std::function<void()> unattended);

    // What the program's main window does at its end.
    struct Window {
        QObject& context;
        // "Beenden".
        std::function<void()> beenden;
        // A close request, as the end of the session asks.
        std::function<void()> closeQuery;
        // The teardown, which runs once.
        std::function<void()> teardown;
    };
    // Once the window has started: runs the event loop and returns its status.
    int run(const Window& window);

    // Ends the program through its teardown. The windows are not asked (they refuse every
    // close), and requests to end that come later are ignored, so that nothing cuts the
    // teardown short.
    static void end();

private:
    TerminationSignals m_termination;
    std::function<void()> m_unattended;
};
