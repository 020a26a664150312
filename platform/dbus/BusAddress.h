#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::dbus {

// The session bus address that the launcher may connect to: the value of
// DBUS_SESSION_BUS_ADDRESS when every address it lists is a local socket.
// No value without one, and none for an address that would have the client
// library start a process (autolaunch:, unixexec:, launchd:) or look a host
// name up without a bound (tcp:).
std::optional<std::string> sessionBusAddress();
bool namesLocalSocketsOnly(std::string_view address);

} // namespace platform::dbus
