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
    ApplicationOnBus(std::weak_ptr<dbus::BusConnection> session, std::string identifier, std::string path)
        : _session(std::move(session))
        , _identifier(std::move(identifier))
        , _path(std::move(path))
    {
    }
    // True once the request is on its way: how the compositor shows the
    // application is not ours to learn.
    bool activate(ActivationPrecedence precedence) override;

private:
    std::weak_ptr<dbus::BusConnection> _session;
    std::string _identifier;
    std::string _path;
};

} // namespace platform::gnome
