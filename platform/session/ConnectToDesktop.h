#pragma once

#include "platform/desktop/DesktopBackend.h"

#include <memory>

namespace platform {

// The backend for the session this process runs in, announcing launches
// through `announce`; no value when there is no desktop it can speak to.
std::unique_ptr<DesktopBackend> connectToDesktop(AnnounceLaunch announce);

} // namespace platform
