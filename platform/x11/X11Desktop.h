#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/x11/DisplayAddress.h"
#include "platform/x11/DisplayConnect.h"
#include "platform/x11/SetupProbe.h"
#include "platform/x11/X11Session.h"
#include "platform/x11/XHandshake.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// The user's X11 desktop, spoken to through the EWMH and ICCCM conventions.
class X11Desktop final : public DesktopBackend {
public:
    // Nothing when DISPLAY names no server, or one whose every socket
    // refuses us at once. Otherwise returns at once: the connection is made
    // in the run loop, and until the server has let us in and been looked
    // at no application is running on it. A server that answers late (one
    // that was stopped, say) is joined whenever it answers.
    static std::unique_ptr<X11Desktop> connect(AnnounceLaunch announce);

    bool connecting() const override { return _connect || _probe || _handshake; }

    // Topmost application first, by its topmost window.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    X11Desktop(AnnounceLaunch announce, DisplayAddress display, std::optional<std::string> cookie);
    void greet(Descriptor socket);
    void answered(SetupProbe::Answer answer);
    void shakeHands(Descriptor socket);
    void joined(xcb_connection_t* connection);
    // Takes what is on the desktop as running, but for the windows of our
    // own processes, and follows it from now on.
    void join(xcb_connection_t* connection);

    AnnounceLaunch _announce;
    DisplayAddress _display;
    std::optional<std::string> _cookie;
    std::unique_ptr<DisplayConnect> _connect;
    std::unique_ptr<SetupProbe> _probe;
    std::unique_ptr<XHandshake> _handshake;
    std::shared_ptr<X11Session> _session;
    // What the last lookup found, in the round of announcements it was made
    // in.
    struct Lookup {
        std::uint64_t round = 0;
        std::string identifier;
        std::vector<std::shared_ptr<ApplicationHandle>> found;
    } _lastLookup;
};

} // namespace platform::x11
