#pragma once

#include <QByteArray>

namespace platform {

// Writes to standard output what it takes without blocking, waiting at most `waitMs`
// for room: the number of bytes written, 0 when there was no room, -1 when nobody reads
// any more or the output is broken. A reader that has gone never ends the program.
qint64 writeStandardOutput(const QByteArray& bytes, int waitMs);

}  // namespace platform
