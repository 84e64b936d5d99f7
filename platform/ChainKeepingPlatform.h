#pragma once

#include <utility>

#include "platform/Platform.h"

namespace platform {

// A backend on a system that keeps no clipboard viewer chain (X11), and the tests' one:
// the program keeps the chain itself and tells it of each change.
class ChainKeepingPlatform : public Platform {
public:
    ViewerChain& viewerChain() { return m_chain; }

    Hwnd createWindow(MessageHandler handler) override {
        return m_chain.createWindow(std::move(handler));
    }
    void destroyWindow(Hwnd window) override { m_chain.destroyWindow(window); }
    Hwnd setClipboardViewer(Hwnd window) override { return m_chain.setClipboardViewer(window); }
    bool changeClipboardChain(Hwnd remove, Hwnd next) override {
        return m_chain.changeClipboardChain(remove, next);
    }
    LResult sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam) override {
        return m_chain.sendMessage(window, message, wParam, lParam);
    }

private:
    ViewerChain m_chain{*this};
};

}  // namespace platform
