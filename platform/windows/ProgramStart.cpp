#include "platform/ProgramStart.h"

namespace platform {

QByteArray noDisplayLine(const char* program) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return QByteArray(program) + ": Keine Anzeige erreichbar (QT_QPA_PLATFORM=" +
           (platform.isEmpty() ? QByteArray("(leer)") : platform) +
           "). Bitte in einer Windows-Sitzung starten; ohne Anzeige läuft nur QOB_Server, "
           "mit QT_QPA_PLATFORM=offscreen.\n";
}

// Every Windows session tells its clipboard viewers of each change.
void chooseClipboardDisplay() {}

QString clipboardUnwatchable() {
    return {};
}

QString serviceHint() {
    return {};
}

}  // namespace platform
