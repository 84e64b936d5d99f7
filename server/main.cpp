#include <QApplication>
#include <QSessionManager>

#include "ApplicationStart.h"
#include "DesktopPlatform.h"
#include "ErrorDisplay.h"
#include "TerminationSignals.h"
#include "U_Server.h"

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app =
        startApplication(argc, argv, "QOB_Server", QStringLiteral("qob-server"));
    // The server lives in the notification area: a hidden window is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationTitle(QStringLiteral("QOB-Server"));
    platform::DesktopPlatform desktop;
    // Without a display (QT_QPA_PLATFORM=offscreen) the server runs as a service: nobody
    // could answer a box, and the log collector reads standard output.
    const bool service = QGuiApplication::platformName() == QStringLiteral("offscreen");
    desktop.setUnattended(service);

    TForm1 window(TForm1::Options{QString(), std::nullopt, service});
    if (window.startRefused()) {
        return 0;
    }
    // The end of the session asks the window as a close request would: its place is
    // written. The session is not held up; its end then stops the program as below.
    QObject::connect(
        app.get(), &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { guarded([&window] { window.FormCloseQuery(); }); });
    // A termination request ends the server as "Beenden" does, through the teardown.
    TerminationSignals termination([&desktop, &window] {
        desktop.setUnattended(true);
        guarded([&window] { window.BeendenClick(); });
    });
    return QApplication::exec();
}
