#include "platform/session/ConnectToDesktop.h"

#include "platform/session/ChoosingDesktop.h"
#include "platform/x11/X11Desktop.h"

namespace platform {

std::unique_ptr<DesktopBackend> connectToDesktop(AnnounceLaunch announce)
{
    // A Wayland session is asked which desktop it runs, from the run loop;
    // the backend it calls for joins once the answers are in.
    if (auto choosing = session::ChoosingDesktop::begin(announce))
        return choosing;
    // Anything else can only be X11, which joins from the run loop itself.
    return x11::X11Desktop::connect(std::move(announce));
}

} // namespace platform
