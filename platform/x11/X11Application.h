#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/x11/X11Session.h"

#include <memory>
#include <vector>

namespace platform::x11 {

// Asks the window manager to activate `window`, on its own desktop, which
// is shown first; the request names the server's time of now. Returns
// that time and the request's sequence number.
struct SentActivation {
    xcb_timestamp_t time;
    unsigned int sequence;
};
SentActivation requestActivation(XConnection& connection, xcb_window_t window, ActivationPrecedence precedence);

// An application on an X11 desktop: the windows it showed when it was
// looked up.
class X11Application final : public ApplicationHandle {
public:
    X11Application(std::weak_ptr<X11Session> session, std::vector<xcb_window_t> windows)
        : _session(std::move(session))
        , _windows(std::move(windows))
    {
    }

    // Brings the application's topmost window to the front, on its own
    // desktop, back from being minimised.
    bool activate(ActivationPrecedence precedence) override;

private:
    bool bringForward(X11Session& session, ActivationPrecedence precedence);

    std::weak_ptr<X11Session> _session;
    std::vector<xcb_window_t> _windows;
    // The round of announcements it was last activated in, and how that
    // went.
    std::uint64_t _activatedIn = 0;
    bool _activated = false;
};

} // namespace platform::x11
