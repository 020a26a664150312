#pragma once

#include "platform/x11/XConnection.h"

#include <vector>

namespace platform::x11 {

// The manager's `clients` in the order the server stacks them, bottom
// first. A manager puts each client in a frame of its own, a child of the
// root, and the root's children are stacked as the user sees them; the
// stacking list a manager publishes may lag behind (fluxbox does not
// update it on a raise). Clients whose frame is gone are left out.
std::vector<xcb_window_t> stackedByFrames(XConnection& connection, const std::vector<xcb_window_t>& clients);

} // namespace platform::x11
