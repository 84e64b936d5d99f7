/*
 * Shows a message in a modal box or, when unattended, writes it as one diagnostic line, with line
 * ends unified first either way.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>

#include "platform/Journal.h"

namespace platform {

QString messageBoxLines(const QString& text) {
    QString lines = text;
    // CR LF goes first; the other order would make two line breaks of each pair.
    return lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

void showMessageBox(const QString& caption, const QString& text, MessageIcon icon,
                    bool unattended) {
    if (unattended) {
        writeDiagnostic(
            icon == MessageIcon::Error ? Priority::Error : Priority::Info,
            caption + QStringLiteral(": ") + messageBoxLines(text).replace(u'\n', u' '));
        return;
    }
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    caption, messageBoxLines(text), QMessageBox::Ok);
    box.exec();
}

}  // namespace platform
