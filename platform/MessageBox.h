#pragma once

#include <QString>

#include "platform/Platform.h"

namespace platform {

// The modal box with one OK button that the real backends show. A lone CR, as in the
// programs' texts, starts a new line like CR LF and LF.
QString messageBoxLines(const QString& text);
// With nobody at the screen (the program ends on a request of the system, or runs as a
// service), a box would wait for ever: its text goes to standard error and it counts as
// answered.
void showMessageBox(const QString& caption, const QString& text, MessageIcon icon, bool unattended);

}  // namespace platform
