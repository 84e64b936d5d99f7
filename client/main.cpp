#include <QApplication>
#include <QSessionManager>

#include "DesktopPlatform.h"
#include "ErrorDisplay.h"
#include "TerminationSignals.h"
#include "U_main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program lives in the notification area: a hidden window is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationTitle(QStringLiteral("Morvendel [QOB]"));
    platform::DesktopPlatform desktop;

    TF_main window;
    if (window.startRefused()) {
        return 0;
    }
    // The end of the session asks the window as a close request would: the settings are
    // written. The session is not held up; its end then stops the program as below.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { guarded([&window] { window.FormCloseQuery(); }); });
    // A termination request ends the program as "Beenden" does, through the teardown.
    TerminationSignals termination([&desktop, &window] {
        desktop.setUnattended(true);
        guarded([&window] { window.BeendenClick(); });
    });
    return app.exec();
}
