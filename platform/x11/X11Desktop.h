#pragma once

#include "platform/Workspace.h"
#include "platform/x11/X11Session.h"

#include <memory>

namespace platform::x11 {

// The user's X11 desktop, spoken to through the EWMH and ICCCM conventions.
class X11Desktop final : public Desktop {
public:
    // Nothing when DISPLAY names no server that lets us in.
    static std::unique_ptr<X11Desktop> connect(NotificationCenter& center, const Workspace& workspace);

    // Topmost application first, by its topmost window.
    Array<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier) override;

private:
    explicit X11Desktop(std::shared_ptr<X11Session> session)
        : _session(std::move(session))
    {
    }
    std::shared_ptr<X11Session> _session;
};

} // namespace platform::x11
