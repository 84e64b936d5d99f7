/*
 * Makes an unshown, zero-sized popup window, registering its class on the way.
 */
#include "platform/windows/HiddenWindow.h"

namespace platform {

HWND createHiddenWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    // A second window of the class finds it registered already; that failure is let through, and
    // the first procedure stays.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return nullptr;
    }
    return CreateWindowExW(0, className, title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace platform
