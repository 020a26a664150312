#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gnome {

// The object at which an application that owns the bus name `identifier`
// serves org.freedesktop.Application: the name with "/" for "." and "_"
// for "-". No value when `identifier` is no valid well-known bus name.
std::optional<std::string> applicationObjectPath(std::string_view identifier);

// An application that owns its identifier on the session bus, asked to
// activate itself as a desktop file's "Activate" would ask it. Where the
// compositor lets no client raise another's window, this reaches the
// application itself; the compositor then decides how it shows.
class ApplicationOnBus final : public ApplicationHandle {
public:
    // The application that `owner`, a unique name, is on `session`.
    // `asking` is shared by every handle on the application: while it
    // holds, a request is out and the application has not yet answered.
    ApplicationOnBus(std::weak_ptr<dbus::BusConnection> session, std::string owner, std::string path, std::shared_ptr<bool> asking)
        : _session(std::move(session))
        , _owner(std::move(owner))
        , _path(std::move(path))
        , _asking(std::move(asking))
    {
    }
    // True once the request is on its way, or one is still out that will
    // bring the application forward after what came since: launches in a
    // burst ask it once. How the compositor shows the application is not
    // ours to learn.
    bool activate(ActivationPrecedence precedence) override;

private:
    std::weak_ptr<dbus::BusConnection> _session;
    std::string _owner;
    std::string _path;
    std::shared_ptr<bool> _asking;
};

} // namespace platform::gnome
