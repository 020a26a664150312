#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/gnome/AccessibleLaunches.h"

#include <memory>

namespace platform::gnome {

// GNOME Shell on Wayland, which shows ordinary clients no other
// application's window and lets none raise one. Launches are learnt from
// the accessibility registry; an application is reached through the name
// it owns on the session bus, and asked to activate itself.
class GnomeDesktop final : public DesktopBackend {
public:
    // Serves the session on `session`, where the chooser found GNOME Shell
    // and an accessibility bus in a Wayland session; nothing when the
    // accessibility registry cannot be reached.
    static std::unique_ptr<GnomeDesktop> connect(std::shared_ptr<dbus::BusConnection> session, AnnounceLaunch announce);

    // The application that owns `identifier` on the session bus, if any.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    GnomeDesktop(std::shared_ptr<dbus::BusConnection> session, std::unique_ptr<AccessibleLaunches> launches)
        : _session(std::move(session))
        , _launches(std::move(launches))
    {
    }
    std::shared_ptr<dbus::BusConnection> _session;
    std::unique_ptr<AccessibleLaunches> _launches;
};

} // namespace platform::gnome
