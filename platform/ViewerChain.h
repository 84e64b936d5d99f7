#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace platform {

class Platform;

using Hwnd = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr Hwnd INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
inline constexpr unsigned WM_DRAWCLIPBOARD = 0x0308;
inline constexpr unsigned WM_CHANGECBCHAIN = 0x030D;

using MessageHandler = std::function<LResult(unsigned message, WParam wParam, LParam lParam)>;

// The chain of clipboard viewers: each viewer is told of a clipboard change by the one
// before it, and the system tells only the first. Messages are delivered synchronously,
// so a handler that sends on runs the next viewer's handler inside its own call.
class ViewerChain {
public:
    explicit ViewerChain(Platform& platform) : m_platform(platform) {}

    Hwnd createWindow(MessageHandler handler);
    void destroyWindow(Hwnd window);

    // Makes the window the first viewer and tells it of the clipboard as it is now.
    // Returns the viewer that was first before, or 0.
    Hwnd setClipboardViewer(Hwnd window);
    // Takes a viewer out: the first one directly, any other by telling the chain.
    bool changeClipboardChain(Hwnd remove, Hwnd next);
    // Calls the window's handler and returns its result; 0 for an unknown window.
    LResult sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam);

    // The clipboard has changed: the first viewer hears of it.
    void clipboardChanged();
    Hwnd firstViewer() const { return m_first; }

private:
    Platform& m_platform;
    std::map<Hwnd, MessageHandler> m_windows;
    Hwnd m_nextHandle = 0x1000;
    Hwnd m_first = 0;
};

}  // namespace platform
