/*
 * Holds the process-wide pointer to the installed backend, without owning it.
 */
#include "platform/Platform.h"

#include <stdexcept>

namespace platform {

namespace {
Platform* g_current = nullptr;
}

Platform::~Platform() {
    // A backend already replaced by another install leaves its successor in place.
    if (g_current == this) {
        g_current = nullptr;
    }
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
