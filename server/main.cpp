#include <QApplication>
#include <cstring>

#include "common/ApplicationStart.h"
#include "common/ErrorDisplay.h"
#include "common/ProgramLife.h"
#include "platform/Journal.h"
#include "platform/Native.h"
#include "platform/ProgramStart.h"
#include "platform/ServiceSession.h"
#include "server/U_Server.h"

namespace {

QByteArray usage() {
    return "Aufruf: QOB_Server [--service | --help | --version]\n"
           "\n"
           "QOB_Server nimmt auf TCP-Port 6000 die Meldungen der QOB-Programme an, beantwortet\n"
           "jede Zeile mit \"OK\", sobald sie in seiner Protokolldatei QOB_Logfile.D00 steht, "
           "und\nzeigt sie in seinem Fenster. Ohne Anzeige (QT_QPA_PLATFORM=offscreen) läuft er "
           "als\nDienst" +
           platform::serviceHint().toUtf8() +
           ". Mehr: man QOB_Server\n"
           "\n"
           "  --service  als Dienst laufen: ohne Fenster (wie mit QT_QPA_PLATFORM=offscreen);\n"
           "             unter Windows vom Dienststeuerungs-Manager gestartet\n"
           "  --help     diese Hilfe zeigen\n"
           "  --version  die Version zeigen\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    // A service manager waits for the service it started only briefly: it hears of it
    // before anything else happens.
    const bool asService = argc == 2 && std::strcmp(argv[1], "--service") == 0;
    if (asService) {
        argc = 1;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    platform::ServiceSession session(asService);
    const std::unique_ptr<QApplication> app =
        startApplication(argc, argv, "QOB_Server", QStringLiteral("qob-server"), usage());
    // The server lives in the notification area: a hidden window is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationTitle(QStringLiteral("QOB-Server"));
    platform::NativePlatform desktop;
    // Without a display (QT_QPA_PLATFORM=offscreen) the server runs as a service: nobody
    // could answer a box, and the log collector reads standard output.
    const bool service = QGuiApplication::platformName() == QStringLiteral("offscreen");
    desktop.setUnattended(service);

    ProgramLife life([&desktop] { desktop.setUnattended(true); });
    TForm1 window(TForm1::Options{QString(), std::nullopt, service});
    if (window.startRefused()) {
        session.failed(platform::ServiceSession::Unserved::AlreadyRunning);
        return 0;
    }
    // A service without its port serves nobody, and nobody is there to press "Online"
    // again: it ends and says so, so that the service manager sees the failure and can
    // start it again. On a desktop the window stays for the user to retry.
    if (service && !window.online()) {
        platform::writeDiagnostic(platform::Priority::Error,
                                  QStringLiteral("QOB-Server: ohne TCP-Port 6000 beendet."));
        session.failed(platform::ServiceSession::Unserved::PortTaken);
        return 1;
    }
    session.running();
    // A close request writes the window's place.
    const int status =
        life.run({window, [&window] { window.BeendenClick(); },
                  [&window] { window.FormCloseQuery(); }, [&window] { window.FormDestroy(); }});
    session.stopped(status);
    return status;
}
