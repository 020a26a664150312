#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/x11/X11Session.h"

#include <memory>

namespace platform::x11 {

// The user's X11 desktop, spoken to through the EWMH and ICCCM conventions.
class X11Desktop final : public DesktopBackend {
public:
    // Nothing when DISPLAY names no server that lets us in.
    static std::unique_ptr<X11Desktop> connect(AnnounceLaunch announce);

    // Topmost application first, by its topmost window.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    explicit X11Desktop(std::shared_ptr<X11Session> session)
        : _session(std::move(session))
    {
    }
    std::shared_ptr<X11Session> _session;
};

} // namespace platform::x11
