#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// One byte per UTF-16 unit, all of them below 0x80: Latin-1 letters become their base
// letter, everything else above 0x7F becomes '?'.
QByteArray toUsAscii(const QString& text);

// One character per byte; a byte above 0x7F is not US-ASCII and shows as '?'.
QString fromUsAscii(const QByteArray& bytes);

}  // namespace platform
