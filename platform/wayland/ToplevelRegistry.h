#pragma once

#include "platform/desktop/LaunchRegistry.h"

#include <cstdint>
#include <string>

namespace platform::wayland {

// Our own number for a toplevel the compositor listed: its handle's
// address may come back on a later one.
using Toplevel = std::uint64_t;

// The toplevels we have seen and not yet seen closed, grouped by app_id:
// on Wayland the app_id is all that tells one application from another.
using ToplevelRegistry = desktop::LaunchRegistry<Toplevel, std::string>;

} // namespace platform::wayland
