#include "platform/gnome/AccessibilityBus.h"

#include <dbus/dbus.h>

#include <memory>

namespace platform::gnome {

namespace {
constexpr const char* launcherOfTheBus = "org.a11y.Bus";

std::optional<std::string> stringIn(const dbus::Message& reply)
{
    const char* text = nullptr;
    if (!reply || !dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return std::nullopt;
    return std::string(text);
}
} // namespace

void findAccessibilityBus(dbus::BusConnection& session, std::function<void(std::optional<std::string>)> found)
{
    dbus::Message question(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner"));
    const char* name = launcherOfTheBus;
    if (!question || !dbus_message_append_args(question.raw(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return found(std::nullopt);
    // The connection outlives its replies' callbacks only while it is
    // open; a closed one calls none.
    session.call(std::move(question), [&session, found = std::move(found)](dbus::Message reply) mutable {
        auto owner = stringIn(reply);
        if (!owner || owner->empty() || (*owner)[0] != ':')
            return found(std::nullopt);
        // To the owner's unique name, which names no program to start, and
        // flagged so: one that has just gone answers with an error.
        dbus::Message call(dbus_message_new_method_call(owner->c_str(), "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        if (!call)
            return found(std::nullopt);
        dbus_message_set_auto_start(call.raw(), FALSE);
        session.call(std::move(call), [found = std::move(found)](dbus::Message address) { found(stringIn(address)); });
    });
}

} // namespace platform::gnome
