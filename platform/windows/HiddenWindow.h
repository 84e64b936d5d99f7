#pragma once

#include <windows.h>

namespace platform {

// A hidden top-level window of the class, which is registered with `procedure` at its
// first window. Top-level, not for messages only: only such windows are told of the
// clipboard's changes and of the end of the session. Null when it cannot be made.
HWND createHiddenWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title = L"");

}  // namespace platform
