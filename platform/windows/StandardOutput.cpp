#include "platform/StandardOutput.h"

// After Qt's headers: windows.h defines many plain names as macros.
#include <windows.h>

namespace platform {

qint64 writeStandardOutput(const QByteArray& bytes, int waitMs) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // A pipe that does not block takes what it has room for, and nothing when full, so
    // that a reader that never reads holds nobody up.
    static const bool pipeWithoutWaiting = [output] {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        return GetFileType(output) == FILE_TYPE_PIPE &&
               SetNamedPipeHandleState(output, &mode, nullptr, nullptr);
    }();
    (void)pipeWithoutWaiting;
    DWORD written = 0;
    if (!WriteFile(output, bytes.constData(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        return -1;
    }
    if (written == 0) {
        Sleep(static_cast<DWORD>(waitMs));
    }
    return written;
}

}  // namespace platform
