#pragma once

#include "platform/Path.h"

namespace platform {

// The full path of the file the running program was loaded from, every
// symbolic link resolved; empty when the system cannot tell.
//
// Started as `ld.so PROGRAM`, as it must be from a medium that gives no run
// permission, the kernel ran the loader: /proc/self/exe then names the
// loader, and the program is found among the process's mappings instead.
String runningExecutablePath();

} // namespace platform
