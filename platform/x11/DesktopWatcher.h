#pragma once

#include "platform/x11/WindowRegistry.h"
#include "platform/x11/XConnection.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// Watches the desktop for applications that launch.
//
// Under an EWMH window manager an application launches when its first
// window appears in the root's _NET_CLIENT_LIST; with no such manager, when
// its first top-level window is mapped. Only the root's PropertyNotify and
// the windows' own DestroyNotify drive this: nothing is polled.
class DesktopWatcher {
public:
    // Called with the application's name, where its window has one, and
    // the application itself.
    using Announce = std::function<void(const std::optional<std::string>& name, const ApplicationKey& launched)>;

    DesktopWatcher(XConnection& connection, Announce announce);

    // Takes everything on the desktop now as already running, then follows
    // the changes through handle().
    void start();
    void handle(const xcb_generic_event_t& event);

    bool hasManager() const { return _manager != XCB_WINDOW_NONE; }
    // The application a window seen on the desktop belongs to.
    std::optional<ApplicationKey> applicationOf(xcb_window_t window) const { return _registry.applicationOf(window); }

    // The windows applications show, bottom of the stack first, as the
    // server has them now.
    std::vector<xcb_window_t> stackingOrder();

private:
    void reviewManager();
    xcb_window_t findManager();
    void reviewClientList(bool quietly);
    void reviewTopLevels();
    // The root's children that are mapped and not override-redirect,
    // bottom first.
    std::vector<xcb_window_t> shownTopLevels();
    void forgetDestroyedBefore(unsigned int sequence);
    void adopt(const std::vector<xcb_window_t>& windows, bool quietly);
    std::vector<xcb_window_t> readWindowList(xcb_atom_t property, unsigned int* sequence = nullptr);

    XConnection& _connection;
    Announce _announce;
    WindowRegistry _registry;
    xcb_window_t _manager = XCB_WINDOW_NONE;
    // The request that last read _NET_CLIENT_LIST: changes announced before
    // it are already known.
    unsigned int _clientListRead = 0;
};

} // namespace platform::x11
