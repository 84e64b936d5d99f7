#include "platform/ViewerChain.h"

#include "platform/Platform.h"

namespace platform {

Hwnd ViewerChain::createWindow(MessageHandler handler) {
    const Hwnd window = m_nextHandle++;
    m_windows.emplace(window, std::move(handler));
    return window;
}

void ViewerChain::destroyWindow(Hwnd window) {
    m_windows.erase(window);
    // A viewer that goes away without leaving the chain would cut it; the chain
    // stays usable for the others from the first one on.
    if (m_first == window) {
        m_first = 0;
    }
}

Hwnd ViewerChain::setClipboardViewer(Hwnd window) {
    const Hwnd previous = m_first;
    m_first = window;
    sendMessage(window, WM_DRAWCLIPBOARD, 0, 0);
    // Joining itself has not failed, whatever the new viewer did meanwhile.
    m_platform.setLastError(0);
    return previous;
}

bool ViewerChain::changeClipboardChain(Hwnd remove, Hwnd next) {
    if (m_first == 0) {
        return false;
    }
    if (m_first == remove) {
        m_first = next;
        return true;
    }
    sendMessage(m_first, WM_CHANGECBCHAIN, remove, static_cast<LParam>(next));
    return true;
}

LResult ViewerChain::sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam) {
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) {
        return 0;
    }
    // The handler may destroy its own window while it runs.
    const MessageHandler handler = found->second;
    return handler(message, wParam, lParam);
}

void ViewerChain::clipboardChanged() {
    if (m_first != 0) {
        sendMessage(m_first, WM_DRAWCLIPBOARD, 0, 0);
    }
}

}  // namespace platform
