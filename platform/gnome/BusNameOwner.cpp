#include "platform/gnome/BusNameOwner.h"

#include <dbus/dbus.h>

#include <cstring>

namespace platform::gnome {

namespace {
std::optional<std::string> unlessEmpty(const char* owner)
{
    if (!owner || *owner == '\0')
        return std::nullopt;
    return std::string(owner);
}
} // namespace

BusNameOwner::BusNameOwner(dbus::BusConnection& bus, std::string name)
    : _name(std::move(name))
{
    // The match first: the bus answers in order, so a change after its
    // answer to the question reaches us after that answer, and one before
    // it is in the answer already.
    const std::string rule = "type='signal',sender='" DBUS_SERVICE_DBUS "',path='" DBUS_PATH_DBUS "',interface='" DBUS_INTERFACE_DBUS
                             "',member='NameOwnerChanged',arg0='"
        + _name + "'";
    dbus::Message match(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const char* text = rule.c_str();
    if (match && dbus_message_append_args(match.raw(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        bus.call(std::move(match), nullptr);

    dbus::Message question(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner"));
    const char* asked = _name.c_str();
    if (!question || !dbus_message_append_args(question.raw(), DBUS_TYPE_STRING, &asked, DBUS_TYPE_INVALID))
        return;
    bus.call(std::move(question), [this, here = std::weak_ptr<bool>(_here)](dbus::Message reply) {
        if (here.expired())
            return;
        // An error says that nobody owns it.
        const char* owner = nullptr;
        if (reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
            _owner = unlessEmpty(owner);
        else
            _owner.reset();
    });
}

bool BusNameOwner::handle(DBusMessage* message)
{
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
        return false;
    // Any peer may send us such a signal; only the bus's own is its word.
    const char* sender = dbus_message_get_sender(message);
    if (!sender || std::strcmp(sender, DBUS_SERVICE_DBUS) != 0)
        return false;
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID)
        || _name != name)
        return false;
    _owner = unlessEmpty(after);
    return true;
}

} // namespace platform::gnome
