#include "platform/desktop/DesktopBackend.h"

#include "platform/x11/X11Desktop.h"

namespace platform {

std::unique_ptr<DesktopBackend> connectToDesktop(AnnounceLaunch announce)
{
    // X11 is the one desktop spoken to so far; XWayland carries its windows
    // on Wayland sessions too.
    return x11::X11Desktop::connect(std::move(announce));
}

} // namespace platform
