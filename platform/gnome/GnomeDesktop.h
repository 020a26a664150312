#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/gnome/AccessibleLaunches.h"
#include "platform/gnome/BusNameOwner.h"

#include <memory>
#include <string>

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

    // The backend on `session`, the session bus GNOME Shell is on. What it
    // needs to know it asks from the run loop, and waits for nothing:
    // until the answers are in, nothing is announced or found.
    GnomeDesktop(std::shared_ptr<dbus::BusConnection> session, AnnounceLaunch announce);
    ~GnomeDesktop() override;
    GnomeDesktop(const GnomeDesktop&) = delete;
    GnomeDesktop& operator=(const GnomeDesktop&) = delete;

    // The application that owns `identifier` on the session bus, if any,
    // as the bus last told. Only the companion's identifier is followed;
    // any other finds nothing.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    bool handle(DBusMessage* message);

    std::shared_ptr<dbus::BusConnection> _session;
    BusNameOwner _companion;
    std::string _companionPath;
    // Whether a request to come forward is out to the companion.
    std::shared_ptr<bool> _asking = std::make_shared<bool>(false);
    AccessibleLaunches _launches;
};

} // namespace platform::gnome
