#include <QApplication>
#include <QDir>
#include <QSessionManager>

#include "client/ActivityLog.h"
#include "client/U_main.h"
#include "common/ApplicationStart.h"
#include "common/ErrorDisplay.h"
#include "common/TerminationSignals.h"
#include "common/WindowHabits.h"
#include "platform/Files.h"
#include "platform/Native.h"
#include "platform/ProgramStart.h"

namespace {

QByteArray usage() {
    return "Aufruf: QOB [--help | --version]\n"
           "\n"
           "QOB lebt im Infobereich der Kontrollleiste und beobachtet die Zwischenablage: eine "
           "mit\nLeerzeichen kopierte Artikelnummer ('96 12 345 678') legt es ohne Leerzeichen "
           "zurück\n('9612345678'). Was es tut, meldet es auf Wunsch an QOB_Server.\n"
           "Eingestellt wird es in seinem Fenster (\"Optionen\"); die Einstellungen stehen in\n"
           "QOB.D00 neben dem Programm oder in " +
           QDir::toNativeSeparators(platform::userSettingsFolder() + QStringLiteral("/QOB/"))
               .toUtf8() +
           ". Mehr: man QOB\n"
           "\n"
           "  --help     diese Hilfe zeigen\n"
           "  --version  die Version zeigen\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::chooseClipboardDisplay();
    const std::unique_ptr<QApplication> app =
        startApplication(argc, argv, "QOB", QStringLiteral("qob"), usage());
    // The program lives in the notification area: a hidden window is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationTitle(QStringLiteral("Morvendel [QOB]"));
    platform::NativePlatform desktop;

    // A termination request ends the program as "Beenden" does, through the teardown.
    TerminationSignals termination;
    // A request while a box of the start is open: that box and any later one give way.
    termination.whileStarting([&desktop] {
        desktop.setUnattended(true);
        WindowHabits::closeOpenBox();
    });
    TF_main window;
    if (window.startRefused()) {
        return 0;
    }
    termination.onSignal([&desktop, &window] {
        desktop.setUnattended(true);
        guarded([&window] { window.BeendenClick(); });
    });
    if (const QString text = platform::clipboardUnwatchable(); !text.isEmpty()) {
        window.activityLog().logA(u' ' + text);
        showError(text);
    }
    // The end of the session asks the window as a close request would: the settings are
    // written. The session is not held up; its end then stops the program as below.
    QObject::connect(
        app.get(), &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { guarded([&window] { window.FormCloseQuery(); }); });
    WindowHabits::teardownAtExit([&window] { window.FormDestroy(); });
    termination.onSessionEnd(&WindowHabits::teardownNow);
    const int status = QApplication::exec();
    // The window's destruction runs the teardown from here on.
    WindowHabits::teardownAtExit({});
    return status;
}
