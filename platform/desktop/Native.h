#pragma once

#include "platform/desktop/DesktopPlatform.h"

namespace platform {

// The backend the programs run on, chosen by the build.
using NativePlatform = DesktopPlatform;

}  // namespace platform
