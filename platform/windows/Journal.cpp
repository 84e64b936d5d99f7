#include "platform/Journal.h"

#include <QByteArray>
#include <cstdio>

namespace platform {

// Windows has no journal reading a program's standard error: the line goes as it is.
void writeDiagnostic(Priority, const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace platform
