#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/LaunchRegistry.h"
#include "platform/gnome/RegistryMessages.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>

namespace platform::gnome {

// Applications as the accessibility registry learns of them. A toolkit
// registers its application there once the application is up (GTK 3 just
// after its first window maps, with accessibility at its default), under
// the application's name; the registry then tells everyone on the
// accessibility bus that the desktop has a new child. That is the one
// launch notice a GNOME Wayland session gives an ordinary client.
//
// Nothing here waits: the bus is found, joined and listened to from the
// run loop, and each launch is told from the top of the loop once its
// application has said its name. Until then, and for good where the
// session runs no accessibility bus or no registry on it, nothing is told.
class AccessibleLaunches {
public:
    // Starts finding the accessibility bus through `session`.
    AccessibleLaunches(dbus::BusConnection& session, AnnounceLaunch announce);
    AccessibleLaunches(const AccessibleLaunches&) = delete;
    AccessibleLaunches& operator=(const AccessibleLaunches&) = delete;

private:
    enum class Question { Process, Name };
    struct Asked {
        AccessibleReference reference;
        Question question;
    };

    void join(const std::string& address);
    void subscribe();
    void listDesktop();
    bool handle(DBusMessage* message);
    void ask(Asked asked);
    void askNext();
    void askProcess(AccessibleReference reference);
    void askName(AccessibleReference reference);
    void answered();

    AnnounceLaunch _announce;
    std::unique_ptr<dbus::BusConnection> _bus;
    // The registry's unique name, the only sender whose word counts.
    std::string _registry;
    // The applications registered, a reference each, under their bus
    // names: a process registers once, and one told twice is one launch.
    desktop::LaunchRegistry<AccessibleReference, std::string> _registrations;
    // Listed when we came, their processes not yet known.
    std::set<AccessibleReference> _listed;
    // Questions to applications and the bus, a bounded number out at a
    // time: a flood of registrations is asked about at the pace the
    // answers come, and costs a reference each meanwhile.
    std::deque<Asked> _unasked;
    std::size_t _asking = 0;
    bool _askingNext = false;
    // Replies and deferred calls due after we have gone go nowhere.
    std::shared_ptr<bool> _here = std::make_shared<bool>(true);
};

} // namespace platform::gnome
