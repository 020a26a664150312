#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/FollowUp.h"
#include "platform/x11/WindowFacts.h"
#include "platform/x11/XConnection.h"

#include <optional>
#include <vector>

namespace platform::x11 {

class DesktopWatcher;

// The second activation that answers a new window taking the front (some
// managers, mutter, marco and muffin among them, list a new window before
// they map it, and focus it as they map it), for each window of the
// application launched that takes the front, in the server's own time,
// read off the notice of the change: nothing waits, so a launcher with a
// follow-up pending still sleeps until the desktop changes.
//
// A window may take the front twice: as the manager maps it, and again
// when its toolkit asks for it (GTK 4 presents the window it maps). Either
// may land after our request reached the server and before the manager
// handled it, which the notice cannot tell from the manager's answer: the
// follow-up spent on that change leaves the second take unanswered. So
// each window is answered twice at most.
class ActivationFollowUp {
public:
    ActivationFollowUp(XConnection& connection, DesktopWatcher& watcher);
    ActivationFollowUp(const ActivationFollowUp&) = delete;
    ActivationFollowUp& operator=(const ActivationFollowUp&) = delete;

    // The manager was asked to activate `window`, naming server time
    // `time`, in request `sequence`, for the launch of `launched` (nothing:
    // for no launch, which leaves nothing to follow up).
    void requested(std::optional<ApplicationKey> launched, xcb_window_t window, ActivationPrecedence precedence,
        xcb_timestamp_t time, unsigned int sequence);

    // Every event of the connection comes here, after the watcher saw it;
    // catchUp() once they have all been handled, after the watcher's.
    void handle(const xcb_generic_event_t& event);
    void catchUp();

private:
    static constexpr long answersPerWindow = 2;

    XConnection& _connection;
    DesktopWatcher& _watcher;
    desktop::FollowUp<ApplicationKey, xcb_window_t> _policy;
    ActivationPrecedence _precedence = ActivationPrecedence::AheadOfActive;
    unsigned int _sequence = 0;
    // The launch the pending activation was made for, and when.
    std::optional<ApplicationKey> _launched;
    xcb_timestamp_t _requested = XCB_CURRENT_TIME;
    // The windows of the application launched that took the front and
    // were answered since, each as many times as it was answered.
    std::vector<xcb_window_t> _answered;
    // When the active window last changed in time, since the events were
    // last caught up with.
    std::optional<xcb_timestamp_t> _activeChanged;
};

} // namespace platform::x11
