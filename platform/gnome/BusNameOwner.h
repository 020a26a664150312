#pragma once

#include "platform/dbus/BusConnection.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::gnome {

// Who owns one well-known name on a bus, kept as the bus tells it: asked
// once, then followed through the bus's own NameOwnerChanged, so that the
// answer is at hand whenever it is wanted and no one waits for the bus.
class BusNameOwner {
public:
    // Starts following `name` on `bus`, which must outlive this object and
    // hand its signals to handle().
    BusNameOwner(dbus::BusConnection& bus, std::string name);
    BusNameOwner(const BusNameOwner&) = delete;
    BusNameOwner& operator=(const BusNameOwner&) = delete;

    const std::string& name() const { return _name; }
    // The owner's unique name, as last told; nothing while nobody owns
    // the name, and until the bus has first answered.
    const std::optional<std::string>& owner() const { return _owner; }

    // Takes the bus's word that the owner changed; true when `message` was
    // that. The same signal from any other peer changes nothing.
    bool handle(DBusMessage* message);

private:
    std::string _name;
    std::optional<std::string> _owner;
    // Replies due after we have gone go nowhere.
    std::shared_ptr<bool> _here = std::make_shared<bool>(true);
};

} // namespace platform::gnome
