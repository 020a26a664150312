#include "platform/DesktopConnection.h"

#include "platform/x11/X11Desktop.h"

namespace platform {

std::unique_ptr<Desktop> connectToDesktop(NotificationCenter& center, const Workspace& workspace)
{
    // X11 is the one desktop spoken to so far; XWayland carries its windows
    // on Wayland sessions too.
    return x11::X11Desktop::connect(center, workspace);
}

} // namespace platform
