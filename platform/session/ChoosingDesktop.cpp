#include "platform/session/ChoosingDesktop.h"

#include "platform/gnome/GnomeDesktop.h"
#include "platform/kde/KWinDesktop.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"

namespace platform::session {

std::unique_ptr<ChoosingDesktop> ChoosingDesktop::begin(AnnounceLaunch announce)
{
    std::unique_ptr<ChoosingDesktop> desktop(new ChoosingDesktop(std::move(announce)));
    auto* choosing = desktop.get();
    desktop->_probe = SessionProbe::begin([choosing](SessionOffer offer) { choosing->choose(std::move(offer)); });
    if (!desktop->_probe)
        return nullptr;
    return desktop;
}

void ChoosingDesktop::choose(SessionOffer offer)
{
    _probe.reset();
    // One backend announces, so that no launch is told twice. The first
    // that can speak to this session wins, in this order:
    //
    // - a wlroots compositor, through its foreign-toplevel manager, which
    //   lists XWayland windows too. X11 stays untouched then: merely
    //   connecting to DISPLAY would start an on-demand XWayland that
    //   outlives the launcher.
    if (offer.compositor && offer.globals && offer.globals->offersToplevelManager()) {
        offer.bus.reset();
        _backend = wayland::WaylandDesktop::connect(std::move(offer.compositor), std::move(offer.globals), _announce);
    } else {
        // The others speak on the session bus, and only need to know that
        // this is a Wayland session whose compositor lets us in.
        bool inWayland = offer.compositor != nullptr;
        offer.globals.reset();
        offer.compositor.reset();
        // - KWin, the compositor of KDE Plasma, through scripts of ours
        //   that it runs: it offers ordinary clients no protocol to see or
        //   raise other applications' windows. It lists XWayland windows
        //   too.
        if (inWayland && offer.bus && offer.kwin)
            _backend = kde::KWinDesktop::connect(std::move(offer.bus), std::move(*offer.kwin), _announce);
        // - GNOME Shell, which lets ordinary clients neither see nor raise
        //   other applications' windows: launches come from the
        //   accessibility registry, which hears of XWayland applications
        //   too, and the application itself is asked over the session bus
        //   to come forward.
        else if (inWayland && offer.bus && offer.gnomeShell && offer.accessibilityBus)
            _backend = gnome::GnomeDesktop::connect(std::move(offer.bus), _announce);
    }
    // - X11: X11 sessions, and the XWayland windows of a Wayland session
    //   that none of the above serves.
    if (!_backend) {
        offer.bus.reset();
        _backend = x11::X11Desktop::connect(_announce);
    }
}

std::vector<std::shared_ptr<ApplicationHandle>> ChoosingDesktop::applicationsWithIdentifier(std::string_view identifier)
{
    if (!_backend)
        return {};
    return _backend->applicationsWithIdentifier(identifier);
}

} // namespace platform::session
