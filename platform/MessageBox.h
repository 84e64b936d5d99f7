#pragma once

#include <QString>

#include "platform/Platform.h"

namespace platform {

// The modal box with one OK button that the real backends show. A lone CR, as in the
// programs' texts, starts a new line like CR LF and LF.
QString messageBoxLines(const QString& text);
void showMessageBox(const QString& caption, const QString& text, MessageIcon icon);

}  // namespace platform
