#pragma once

// The test's own connection to an X server, to read what the server and
// its window manager report and to set scenes up as a user would.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace helpers {

class XObserver {
public:
    // Throws when it cannot connect.
    explicit XObserver(const std::string& display);
    ~XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    xcb_connection_t* raw() const { return _c; }
    xcb_window_t root() const { return _root; }
    xcb_atom_t atom(const char* name);

    std::vector<std::uint32_t> words(xcb_window_t window, const char* property, xcb_atom_t type);

    // What the window manager reports.
    bool managerReady();
    xcb_window_t activeWindow();
    std::vector<xcb_window_t> clientList();
    std::vector<xcb_window_t> stacking(); // bottom first
    std::optional<std::uint32_t> currentDesktop();
    std::optional<std::uint32_t> desktopOf(xcb_window_t window);
    bool isMinimised(xcb_window_t window);

    // What the server itself reports.
    xcb_window_t inputFocus();
    // The listed client that holds the input focus: the focus window is
    // the client, inside it, or the frame its manager put round it.
    xcb_window_t focusedClient();
    std::vector<xcb_window_t> topLevels(); // bottom first
    bool exists(xcb_window_t window);

    // Hears of `window`'s destruction from now on. Called before its
    // client is told to go: the server gives a departed client's ids to
    // the next that connects, so once it has gone, its id may already
    // name a window of another, whose end never comes.
    void followDestruction(xcb_window_t window);
    // Waits for `window` to be destroyed (followed from now on, unless it
    // was before); its id may name a new window by the time this returns.
    bool waitUntilDestroyed(xcb_window_t window, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Asks the manager to activate `window`, as a pager does for the user.
    void activate(xcb_window_t window);
    // Asks the manager, as a pager does, to show desktop `desktop`, or to
    // move `window` there.
    void showDesktop(std::uint32_t desktop);
    void moveToDesktop(xcb_window_t window, std::uint32_t desktop);

    // Waits until `condition` holds, reading it again after every change of
    // the root's properties and at least every 50 ms; false when `limit`
    // runs out first.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Lets `span` pass while recording, as waitUntil does.
    void watchFor(std::chrono::milliseconds span);

    // Each value _NET_ACTIVE_WINDOW took while this observer was waiting,
    // in order, without repeats.
    const std::vector<xcb_window_t>& activeHistory() const { return _activeHistory; }
    // How often the manager has set _NET_ACTIVE_WINDOW since this observer
    // connected, as far as it has read its events: changes that come and go
    // between two readings of the value count too.
    std::size_t activeChanges() const { return _activeChanges; }
    void clearActiveHistory() { _activeHistory.clear(); }

private:
    void drainEvents();
    void note(xcb_generic_event_t* event);
    void noteActive();
    xcb_window_t parentOf(xcb_window_t window);
    void sendToManager(xcb_window_t window, const char* type, std::uint32_t first, std::uint32_t second);

    xcb_connection_t* _c;
    xcb_window_t _root;
    std::vector<xcb_window_t> _activeHistory;
    std::vector<xcb_window_t> _destroyed;
    std::vector<xcb_window_t> _followed;
    xcb_atom_t _activeAtom = XCB_ATOM_NONE;
    std::size_t _activeChanges = 0;
};

} // namespace helpers
