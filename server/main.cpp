#include <QApplication>

#include "common/ApplicationStart.h"
#include "common/ErrorDisplay.h"
#include "common/ProgramLife.h"
#include "platform/Journal.h"
#include "platform/Native.h"
#include "platform/ProgramStart.h"
#include "server/U_Server.h"

namespace {

QByteArray usage() {
    return "Aufruf: QOB_Server [--help | --version]\n"
           "\n"
           "QOB_Server nimmt auf TCP-Port 6000 die Meldungen der QOB-Programme an, beantwortet\n"
           "jede Zeile mit \"OK\", sobald sie in seiner Protokolldatei QOB_Logfile.D00 steht, "
           "und\nzeigt sie in seinem Fenster. Ohne Anzeige (QT_QPA_PLATFORM=offscreen) läuft er "
           "als\nDienst" +
           platform::serviceHint().toUtf8() +
           ". Mehr: man QOB_Server\n"
           "\n"
           "  --help     diese Hilfe zeigen\n"
           "  --version  die Version zeigen\n";
}

}  // namespace

int main(int argc, char* argv[]) {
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
        return 0;
    }
    // A service without its port serves nobody, and nobody is there to press "Online"
    // again: it ends and says so, so that the service manager sees the failure and can
    // start it again. On a desktop the window stays for the user to retry.
    if (service && !window.online()) {
        platform::writeDiagnostic(platform::Priority::Error,
                                  QStringLiteral("QOB-Server: ohne TCP-Port 6000 beendet."));
        return 1;
    }
    // A close request writes the window's place.
    return life.run({window, [&window] { window.BeendenClick(); },
                     [&window] { window.FormCloseQuery(); }, [&window] { window.FormDestroy(); }});
}
