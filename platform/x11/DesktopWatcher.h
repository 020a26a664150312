#pragma once

#include "platform/desktop/LaunchRegistry.h"
#include "platform/x11/WindowFacts.h"
#include "platform/x11/XConnection.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// Watches the desktop for applications that launch.
//
// Under an EWMH window manager an application launches when its first
// window appears in the root's _NET_CLIENT_LIST; with no such manager, when
// its first top-level window is mapped. A window without WM_CLASS belongs
// to no application until it gets one. Only the root's PropertyNotify (and
// without a manager its MapNotify), the windows' own DestroyNotify and the
// WM_CLASS of windows still without one drive this: nothing is polled.
// Events only note what changed; catchUp() looks at it once they have all
// been handled, so that a burst of changes costs a few round trips.
class DesktopWatcher {
public:
    struct Launch {
        // The application's name, where its window has one.
        std::optional<std::string> name;
        ApplicationKey application;
    };
    // Called with the launches seen together, in the order seen, once the
    // watcher is done with them: the callee may look at the desktop again.
    using Announce = std::function<void(std::vector<Launch> launches)>;

    DesktopWatcher(XConnection& connection, Announce announce);

    // Takes everything on the desktop now as already running, but for the
    // windows of processes of ours (the installer may have mapped its first
    // window before we could look), then follows the changes through
    // handle() and catchUp().
    void start();
    void handle(const xcb_generic_event_t& event);
    // To be called once the events read so far have all been handled.
    void catchUp();

    bool hasManager() const { return _manager != XCB_WINDOW_NONE; }
    // The application a window seen on the desktop belongs to.
    std::optional<ApplicationKey> applicationOf(xcb_window_t window) const { return _registry.keyOf(window); }
    // The application `window`, with `facts`, belongs to: as filed when it
    // is, else by its own facts and, for a transient window, its owner's.
    ApplicationKey applicationOf(xcb_window_t window, const WindowFacts& facts) const;

    // The windows applications show, bottom of the stack first, as the
    // server has them now, each once.
    std::vector<xcb_window_t> stackingOrder();

private:
    // How the windows of a listing came to be there.
    enum class Seen {
        // In the first listing: running, unless of a process of ours.
        AtStart,
        // Up before, though listed only now (the manager went).
        Before,
        // Opened while we watched.
        New,
    };

    void selectRootEvents();
    void reviewManager();
    xcb_window_t findManager();
    void reviewClientList(Seen seen);
    void reviewTopLevels(Seen seen);
    // The root's children that are mapped and not override-redirect,
    // bottom first.
    std::vector<xcb_window_t> shownTopLevels();
    void forgetDestroyedBefore(unsigned int sequence);
    void forget(xcb_window_t window);
    bool known(xcb_window_t window) const { return _registry.tracks(window) || _classless.contains(window); }
    void adopt(std::vector<xcb_window_t> windows, Seen seen);
    void reviewClasses();
    desktop::Arrival arrivalOf(const WindowFacts& facts, Seen seen) const;
    // Nothing when the server did not answer.
    std::optional<std::vector<xcb_window_t>> readWindowList(xcb_atom_t property, unsigned int* sequence = nullptr);

    XConnection& _connection;
    Announce _announce;
    // This host's name, as our own processes' windows name it.
    std::string _host;
    desktop::LaunchRegistry<xcb_window_t, ApplicationKey> _registry;
    // Listed windows still without WM_CLASS, and how they would arrive
    // once they have one. They alone are watched for property changes.
    std::map<xcb_window_t, desktop::Arrival> _classless;
    std::vector<xcb_window_t> _classChanged;
    xcb_window_t _manager = XCB_WINDOW_NONE;
    // The request that last read _NET_CLIENT_LIST: changes announced before
    // it are already known.
    unsigned int _clientListRead = 0;
    // What the events handled since the last catch-up changed: the list is
    // to be read again, as the first listing (when reading it at the start
    // failed) or for what is new in it.
    std::optional<Seen> _clientListReview;
    std::vector<xcb_window_t> _mapped;
};

} // namespace platform::x11
