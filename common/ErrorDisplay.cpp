/*
 * Rethrows the current exception to learn its type, picks the text to show and hands it, with the
 * shared title, to the platform's message box.
 */
#include "common/ErrorDisplay.h"

#include "common/Failure.h"
#include "platform/Platform.h"

namespace {
QString& title() {
    static QString value;
    return value;
}
}  // namespace

void setApplicationTitle(const QString& text) {
    title() = text;
}

const QString& applicationTitle() {
    return title();
}

QString withFullStop(const QString& text) {
    // "Fehler" becomes "Fehler.", while "Fehler!" stays, since '!' lies below '.'.
    if (!text.isEmpty() && text.back() > QChar(u'.')) {
        return text + u'.';
    }
    return text;
}

void showError(const QString& text) {
    platform::current().messageBox(applicationTitle(), withFullStop(text),
                                   platform::MessageIcon::Error);
}

void showCurrentException() noexcept {
    try {
        try {
            // Without a current exception this would call std::terminate. Failure is caught first
            // because it derives from std::exception.
            throw;
        } catch (const Failure& failure) {
            showError(failure.text());
        } catch (const std::exception& error) {
            showError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showError(QStringLiteral("Unbekannter Fehler"));
        }
    } catch (...) {
        // Showing the error failed as well; there is nobody left to tell.
    }
}
