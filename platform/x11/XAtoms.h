#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace platform::x11 {

// The atoms the backend speaks in, beyond those the core protocol predefines.
struct Atoms {
    xcb_atom_t netSupportingWmCheck;
    xcb_atom_t netClientList;
    xcb_atom_t netClientListStacking;
    xcb_atom_t netActiveWindow;
    xcb_atom_t netCurrentDesktop;
    xcb_atom_t netWmDesktop;
    xcb_atom_t netWmPid;
    xcb_atom_t wmClientLeader;
    xcb_atom_t gtkApplicationId;
    xcb_atom_t kdeNetWmDesktopFile;
    // A property of our own window, touched to learn the server's time.
    xcb_atom_t timeProbe;
};

class XConnection;

// No value when the server would not give us one of them.
std::optional<Atoms> internAtoms(XConnection& connection);

} // namespace platform::x11
