#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/x11/DisplayAddress.h"
#include "platform/x11/SetupProbe.h"
#include "platform/x11/X11Session.h"
#include "platform/x11/XHandshake.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// The user's X11 desktop, spoken to through the EWMH and ICCCM conventions.
class X11Desktop final : public DesktopBackend {
public:
    // How long connecting waits for the display's answer. A display that
    // answers later (its server was stopped, say) is joined when it does;
    // until then no application is running on it.
    static constexpr std::chrono::milliseconds setupPatience { 300 };

    // Nothing when DISPLAY names no server, or one that refuses us.
    static std::unique_ptr<X11Desktop> connect(AnnounceLaunch announce);

    // Topmost application first, by its topmost window.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    X11Desktop(AnnounceLaunch announce, DisplayAddress display, std::optional<std::string> cookie);
    void answered(SetupProbe::Answer answer);
    void joined(xcb_connection_t* connection);
    // Takes what is on the desktop as running, and follows it from now on.
    void join(xcb_connection_t* connection);

    AnnounceLaunch _announce;
    DisplayAddress _display;
    std::optional<std::string> _cookie;
    std::unique_ptr<SetupProbe> _probe;
    std::unique_ptr<XHandshake> _handshake;
    bool _answered = false;
    std::shared_ptr<X11Session> _session;
    // What the last lookup found, during the burst of launches it was made in.
    struct Lookup {
        std::uint64_t burst = 0;
        std::string identifier;
        std::vector<std::shared_ptr<ApplicationHandle>> found;
    } _lastLookup;
};

} // namespace platform::x11
