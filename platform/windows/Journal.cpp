#include "platform/Journal.h"

#include <QByteArray>
#include <cstdio>
#include <string>

// After the standard headers: windows.h defines many plain names as macros.
#include <windows.h>

#include "platform/windows/Service.h"

namespace platform {

void reportServiceEvent(ServiceEvent event, const QString& text) {
    if (!runsAsService()) {
        return;
    }
    // Opened once, for the process's life; a source the installation did not register
    // still takes entries, which the event log then shows without their message.
    static const HANDLE source = RegisterEventSourceW(nullptr, L"QOB_Server");
    if (source == nullptr) {
        return;
    }
    const std::wstring line = text.toStdWString();
    const wchar_t* strings[] = {line.c_str()};
    const WORD type =
        event == ServiceEvent::Failure ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    ReportEventW(source, type, 0, static_cast<DWORD>(event), nullptr, 1, 0, strings, nullptr);
}

// Windows has no journal reading a program's standard error: the line goes as it is, and
// a service's into the event log too, where an administrator looks for it.
void writeDiagnostic(Priority priority, const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    reportServiceEvent(priority == Priority::Error ? ServiceEvent::Failure : ServiceEvent::Notice,
                       line);
}

}  // namespace platform
