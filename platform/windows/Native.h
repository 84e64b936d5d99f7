#pragma once

#include "platform/windows/WindowsPlatform.h"

namespace platform {

// The backend the programs run on, chosen by the build.
using NativePlatform = WindowsPlatform;

}  // namespace platform
