#include "platform/ProgramStart.h"

#include <QGuiApplication>

namespace platform {

namespace {

QByteArray shown(const char* name) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QByteArray("(leer)") : value;
}

}  // namespace

QByteArray noDisplayLine(const char* program) {
    return QByteArray(program) +
           ": Keine Anzeige erreichbar (QT_QPA_PLATFORM=" + shown("QT_QPA_PLATFORM") +
           ", DISPLAY=" + shown("DISPLAY") + ", WAYLAND_DISPLAY=" + shown("WAYLAND_DISPLAY") +
           "). Bitte in einer grafischen Sitzung starten oder DISPLAY setzen; ohne Anzeige "
           "läuft nur QOB_Server, mit QT_QPA_PLATFORM=offscreen.\n";
}

// In a Wayland session the cleaner runs as an X11 program through Xwayland: a native
// Wayland program hears of no clipboard change while another program has the keyboard
// focus.
void chooseClipboardDisplay() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

QString clipboardUnwatchable() {
    // Reached only without Xwayland.
    return QGuiApplication::platformName() == QStringLiteral("wayland")
               ? QStringLiteral(
                     "Die Zwischenablage kann in dieser Wayland-Sitzung nicht "
                     "überwacht werden: Xwayland fehlt")
               : QString();
}

QString serviceHint() {
    return QStringLiteral(", etwa mit der systemd-Unit qob-server.service");
}

}  // namespace platform
