#include "platform/x11/XAtoms.h"

#include "platform/x11/XConnection.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::x11 {

namespace {
struct Name {
    xcb_atom_t Atoms::*field;
    const char* text;
};

constexpr std::array names = {
    Name { &Atoms::netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK" },
    Name { &Atoms::netClientList, "_NET_CLIENT_LIST" },
    Name { &Atoms::netClientListStacking, "_NET_CLIENT_LIST_STACKING" },
    Name { &Atoms::netActiveWindow, "_NET_ACTIVE_WINDOW" },
    Name { &Atoms::netCurrentDesktop, "_NET_CURRENT_DESKTOP" },
    Name { &Atoms::netWmDesktop, "_NET_WM_DESKTOP" },
    Name { &Atoms::netWmPid, "_NET_WM_PID" },
    Name { &Atoms::wmClientLeader, "WM_CLIENT_LEADER" },
    Name { &Atoms::gtkApplicationId, "_GTK_APPLICATION_ID" },
    Name { &Atoms::kdeNetWmDesktopFile, "_KDE_NET_WM_DESKTOP_FILE" },
    Name { &Atoms::timeProbe, "_OBERLUNE_LAUNCHER_TIME" },
};
} // namespace

std::optional<Atoms> internAtoms(XConnection& connection)
{
    // All requests go out before the first answer is awaited: one round trip.
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies {};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(connection.raw(), 0, static_cast<std::uint16_t>(std::strlen(names[i].text)), names[i].text);

    Atoms atoms {};
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto reply = connection.wait(cookies[i], xcb_intern_atom_reply);
        if (!reply || reply->atom == XCB_ATOM_NONE)
            complete = false;
        else
            atoms.*names[i].field = reply->atom;
    }
    if (!complete)
        return std::nullopt;
    return atoms;
}

} // namespace platform::x11
