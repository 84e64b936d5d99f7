#include <QApplication>
#include <QSessionManager>

#include "DesktopPlatform.h"
#include "ErrorDisplay.h"
#include "TerminationSignals.h"
#include "U_Server.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The server lives in the notification area: a hidden window is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationTitle(QStringLiteral("QOB-Server"));
    platform::DesktopPlatform desktop;

    TForm1 window;
    if (window.startRefused()) {
        return 0;
    }
    // The end of the session asks the window as a close request would: its place is
    // written. The session is not held up; its end then stops the program as below.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { guarded([&window] { window.FormCloseQuery(); }); });
    // A termination request ends the server as "Beenden" does, through the teardown.
    TerminationSignals termination([&desktop, &window] {
        desktop.setUnattended(true);
        guarded([&window] { window.BeendenClick(); });
    });
    return app.exec();
}
