#include "platform/session/ConnectToDesktop.h"

#include "platform/gnome/GnomeDesktop.h"
#include "platform/kde/KWinDesktop.h"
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
    // - KWin, the compositor of KDE Plasma, through scripts of ours that it
    //   runs: it offers ordinary clients no protocol to see or raise other
    //   applications' windows. It lists XWayland windows too.
    if (auto kwin = kde::KWinDesktop::connect(announce))
        return kwin;
    // - GNOME Shell, which lets ordinary clients neither see nor raise
    //   other applications' windows: launches come from the accessibility
    //   registry, which hears of XWayland applications too, and the
    //   application itself is asked over the session bus to come forward.
    if (auto gnome = gnome::GnomeDesktop::connect(announce))
        return gnome;
    // - X11: X11 sessions, and the XWayland windows of a Wayland session
    //   that none of the above serves.
    return x11::X11Desktop::connect(std::move(announce));
}

} // namespace platform
