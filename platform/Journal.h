#pragma once

#include <QString>

namespace platform {

enum class Priority { Error = 3, Info = 6 };

// One line on standard error. When standard error goes to the system's journal (a
// service), the line carries its priority, so that errors show as errors there.
void writeDiagnostic(Priority priority, const QString& line);

}  // namespace platform
