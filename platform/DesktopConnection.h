#pragma once

#include "platform/Workspace.h"

#include <memory>

namespace platform {

// The backend for the session this process runs in, posting its launch
// notices to `center` with `workspace` as their object; no value when there
// is no desktop it can speak to.
std::unique_ptr<Desktop> connectToDesktop(NotificationCenter& center, const Workspace& workspace);

} // namespace platform
