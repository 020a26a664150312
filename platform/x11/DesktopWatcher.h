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
// its first top-level window is mapped. Only the root's PropertyNotify (and
// without a manager its MapNotify) and the windows' own DestroyNotify drive
// this: nothing is polled. Events only note what changed; catchUp() looks
// at it once they have all been handled, so that a burst of changes costs
// a few round trips.
class DesktopWatcher {
public:
    // Called with the application's name, where its window has one, and
    // the application itself.
    using Announce = std::function<void(const std::optional<std::string>& name, const ApplicationKey& launched)>;

    DesktopWatcher(XConnection& connection, Announce announce);

    // Takes everything on the desktop now as already running, then follows
    // the changes through handle() and catchUp().
    void start();
    void handle(const xcb_generic_event_t& event);
    // To be called once the events read so far have all been handled.
    void catchUp();

    bool hasManager() const { return _manager != XCB_WINDOW_NONE; }
    // The application a window seen on the desktop belongs to.
    std::optional<ApplicationKey> applicationOf(xcb_window_t window) const { return _registry.applicationOf(window); }

    // While launches seen together are being announced, a number that
    // tells them from any other such burst; else 0. Nothing on the desktop
    // is looked at again between the announcements of one burst, so what
    // one of them found and did holds for the others too.
    std::uint64_t burst() const { return _burst; }

    // The windows applications show, bottom of the stack first, as the
    // server has them now, each once.
    std::vector<xcb_window_t> stackingOrder();

private:
    void selectRootEvents();
    void reviewManager();
    xcb_window_t findManager();
    void reviewClientList(bool quietly);
    void reviewTopLevels();
    // The root's children that are mapped and not override-redirect,
    // bottom first.
    std::vector<xcb_window_t> shownTopLevels();
    void forgetDestroyedBefore(unsigned int sequence);
    void adopt(std::vector<xcb_window_t> windows, bool quietly);
    // Nothing when the server did not answer.
    std::optional<std::vector<xcb_window_t>> readWindowList(xcb_atom_t property, unsigned int* sequence = nullptr);

    XConnection& _connection;
    Announce _announce;
    WindowRegistry _registry;
    xcb_window_t _manager = XCB_WINDOW_NONE;
    // The request that last read _NET_CLIENT_LIST: changes announced before
    // it are already known.
    unsigned int _clientListRead = 0;
    // What the events handled since the last catch-up changed: the list
    // is to be read again, announcing what is new in it or (when reading
    // it at the start failed) taking it as already running.
    enum class Review { None, Quiet, Announcing };
    Review _clientListReview = Review::None;
    std::vector<xcb_window_t> _mapped;
    std::uint64_t _bursts = 0;
    std::uint64_t _burst = 0;
};

} // namespace platform::x11
