#pragma once

#include "platform/Path.h"

namespace platform {

// The whole text of a file the kernel writes as it is read, such as
// /proc/self/maps: its size says nothing, so it is read to its end. Empty
// when it cannot be opened.
String readKernelFile(const char* path);

} // namespace platform
