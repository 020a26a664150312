#include "platform/gnome/ApplicationOnBus.h"

#include <dbus/dbus.h>

namespace platform::gnome {

std::optional<std::string> applicationObjectPath(std::string_view identifier)
{
    std::string name(identifier);
    // Unique names (":1.42") are no application's identifier.
    if (name.empty() || name[0] == ':' || !dbus_validate_bus_name(name.c_str(), nullptr))
        return std::nullopt;
    std::string path = "/";
    for (char c : name)
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    if (!dbus_validate_path(path.c_str(), nullptr))
        return std::nullopt;
    return path;
}

bool ApplicationOnBus::activate(ActivationPrecedence)
{
    auto session = _session.lock();
    if (!session || !session->alive())
        return false;
    if (*_asking)
        return true;
    // To the unique name that owned the identifier when we looked, and
    // flagged to start nothing: an application that has just ended is
    // not started again by the bus (its identifier may be activatable),
    // and the request fails instead.
    dbus::Message call(dbus_message_new_method_call(_owner.c_str(), _path.c_str(), "org.freedesktop.Application", "Activate"));
    if (!call)
        return false;
    dbus_message_set_auto_start(call.raw(), FALSE);
    // No platform data: we hold no startup token the compositor would
    // honour.
    DBusMessageIter arguments;
    DBusMessageIter platformData;
    dbus_message_iter_init_append(call.raw(), &arguments);
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &platformData)
        || !dbus_message_iter_close_container(&arguments, &platformData))
        return false;
    // The application answers once it has handled it; nobody waits.
    *_asking = true;
    session->call(std::move(call), [asking = _asking](dbus::Message) { *asking = false; });
    return true;
}

} // namespace platform::gnome
