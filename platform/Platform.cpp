#include "platform/Platform.h"

#include <stdexcept>

namespace platform {

namespace {
Platform* g_current = nullptr;
}

Platform::~Platform() {
    if (g_current == this) {
        g_current = nullptr;
    }
}

Hwnd Platform::setClipboardViewer(Hwnd window) {
    return m_chain.setClipboardViewer(window);
}

Platform& current() {
    if (g_current == nullptr) {
        throw std::logic_error("no platform backend installed");
    }
    return *g_current;
}

void install(Platform* backend) {
    g_current = backend;
}

}  // namespace platform
