#include "platform/desktop/DesktopBackend.h"

#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"

namespace platform {

std::unique_ptr<DesktopBackend> connectToDesktop(AnnounceLaunch announce)
{
    // One backend announces, so that no launch is told twice. The first
    // that can speak to this session wins, in this order:
    //
    // - a wlroots compositor, through its foreign-toplevel manager, which
    //   lists XWayland windows too. X11 stays untouched then: merely
    //   connecting to DISPLAY would start an on-demand XWayland that
    //   outlives the launcher.
    if (auto wlroots = wayland::WaylandDesktop::connect(announce))
        return wlroots;
    // - X11: X11 sessions, and the XWayland windows of a Wayland session
    //   that none of the above serves.
    return x11::X11Desktop::connect(std::move(announce));
}

} // namespace platform
