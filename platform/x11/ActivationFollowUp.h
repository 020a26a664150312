#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/x11/WindowFacts.h"
#include "platform/x11/XConnection.h"

#include <optional>

namespace platform::x11 {

class DesktopWatcher;

// A launch that brought another application forward may yet lose it the
// front: some managers (mutter, marco, muffin) list a new window before
// they map it, and give it the focus as they map it, because it carries no
// time of a user's action. So when, soon after such an activation, a window
// of the application just launched becomes the active window, the
// activation is sent once more.
//
// "Soon" is measured in the server's own time, read off the notice of the
// change: nothing waits, so a launcher with a follow-up pending still
// sleeps until the desktop changes.
class ActivationFollowUp {
public:
    ActivationFollowUp(XConnection& connection, DesktopWatcher& watcher);
    ActivationFollowUp(const ActivationFollowUp&) = delete;
    ActivationFollowUp& operator=(const ActivationFollowUp&) = delete;

    // While it lives, `launched` is being announced, and an activation made
    // meanwhile was made for its launch.
    class Announcing {
    public:
        Announcing(ActivationFollowUp& followUp, const ApplicationKey& launched);
        ~Announcing();
        Announcing(const Announcing&) = delete;
        Announcing& operator=(const Announcing&) = delete;

    private:
        ActivationFollowUp& _followUp;
        std::optional<ApplicationKey> _outer;
    };

    // The manager was asked to activate `window`, naming server time
    // `time`, in request `sequence`.
    void activated(xcb_window_t window, ActivationPrecedence precedence, xcb_timestamp_t time, unsigned int sequence);

    // Every event of the connection comes here, after the watcher saw it;
    // catchUp() once they have all been handled, after the watcher's.
    void handle(const xcb_generic_event_t& event);
    void catchUp();

private:
    struct Pending {
        ApplicationKey launched;
        xcb_window_t window;
        ActivationPrecedence precedence;
        xcb_timestamp_t time;
        unsigned int sequence;
    };

    XConnection& _connection;
    DesktopWatcher& _watcher;
    std::optional<ApplicationKey> _announcing;
    std::optional<Pending> _pending;
    // The active window changed in time since the events were last
    // caught up with.
    bool _activeChanged = false;
};

} // namespace platform::x11
