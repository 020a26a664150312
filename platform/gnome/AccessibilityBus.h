#pragma once

#include "platform/dbus/BusConnection.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::gnome {

// Asks `session` for the address of the session's accessibility bus,
// without having one started: a session that runs that bus has its
// launcher own org.a11y.Bus, and a call to that name while nobody owns it
// would have the session bus start the launcher, and the bus with it. So
// the owner is asked first, and the address of the owner itself. `found`
// gets the address from the run loop, or nothing when no such bus runs or
// the answer is not of the expected shape. Nothing is waited for; a call
// that finds `session` gone is never answered.
void findAccessibilityBus(dbus::BusConnection& session, std::function<void(std::optional<std::string>)> found);

} // namespace platform::gnome
