#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::gnome {

// Applications as the accessibility registry learns of them. A toolkit
// registers its application there once the application is up (GTK 3 just
// after its first window maps, with accessibility at its default), under
// the application's name; the registry then tells everyone on the
// accessibility bus that the desktop has a new child. That is the one
// launch notice a GNOME Wayland session gives an ordinary client.
class AccessibleLaunches {
public:
    // Nothing when the session runs no accessibility bus (it is not
    // started for us) or no registry on it, or the bus does not let us in
    // or answer within `limit`.
    static std::unique_ptr<AccessibleLaunches> open(dbus::BusConnection& session, AnnounceLaunch announce, std::chrono::milliseconds limit);
    AccessibleLaunches(const AccessibleLaunches&) = delete;
    AccessibleLaunches& operator=(const AccessibleLaunches&) = delete;

private:
    AccessibleLaunches(std::unique_ptr<dbus::BusConnection> bus, AnnounceLaunch announce);
    bool subscribe(std::chrono::milliseconds limit);
    bool handle(DBusMessage* message);
    void askName(const std::string& application, const std::string& path);
    void announceLaunches();

    std::unique_ptr<dbus::BusConnection> _bus;
    AnnounceLaunch _announce;
    // The registry's unique name, the only sender whose word counts.
    std::string _registry;
    // The applications registered since we came, by their bus names, so
    // that one told twice is one launch.
    std::set<std::string> _registered;
    // Names that came in inside libdbus's dispatch, told once it returns.
    std::vector<std::optional<std::string>> _named;
};

} // namespace platform::gnome
