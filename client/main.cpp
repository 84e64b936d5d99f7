/*
 * Starts the cleaner and keeps it running without a visible window. Building the main window
 * already performs the whole start-up, so what follows only handles a refused start or an
 * unwatchable clipboard, then enters the run whose result is the exit code.
 */
#include <QApplication>
#include <QDir>

#include "client/ActivityLog.h"
#include "client/U_main.h"
#include "common/ApplicationStart.h"
#include "common/ErrorDisplay.h"
#include "common/ProgramLife.h"
#include "platform/Files.h"
#include "platform/Native.h"
#include "platform/ProgramStart.h"

namespace {

// Evaluated as an argument to startApplication, so it runs before that call begins and must not
// need a QApplication.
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

    // The callback holds desktop by reference, so desktop is declared first and destroyed after
    // life.
    ProgramLife life([&desktop] { desktop.setUnattended(true); });
    TF_main window;
    // A second instance stops before reading settings or loading the log, and its destructor skips
    // FormDestroy, so it writes neither.
    if (window.startRefused()) {
        return 0;
    }
    // An empty text means no complaint; otherwise the program logs it, shows it and still runs.
    if (const QString text = platform::clipboardUnwatchable(); !text.isEmpty()) {
        window.activityLog().logA(u' ' + text);
        showError(text);
    }
    // A close request writes the settings.
    return life.run({window, [&window] { window.BeendenClick(); },
                     [&window] { window.FormCloseQuery(); }, [&window] { window.FormDestroy(); }});
}
