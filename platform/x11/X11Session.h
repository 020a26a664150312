#pragma once

#include "platform/x11/ActivationFollowUp.h"
#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/XConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// The connection and what watches the desktop through it, shared by the
// backend and the running applications it hands out (which may outlive it).
//
// Launches are announced from the top of the run loop, each in a call of
// its own, never from inside the watcher or a handler of the connection.
class X11Session : public std::enable_shared_from_this<X11Session> {
public:
    using Announce = std::function<void(const std::optional<std::string>& name)>;

    X11Session(std::unique_ptr<XConnection> connection, Announce announce);
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The launch being announced now, whose follow-up an activation made
    // meanwhile is.
    const std::optional<ApplicationKey>& announcing() const { return _announcing; }
    // While launches seen together are being announced, a number that tells
    // them from any other such round; else 0. Nothing on the desktop is
    // looked at between the announcements of one round (the deferred calls
    // run one after the other, and no event is handled meanwhile), so what
    // one of them found and did holds for the others too.
    std::uint64_t round() const { return _round; }

    std::unique_ptr<XConnection> connection;
    DesktopWatcher watcher;
    ActivationFollowUp followUp;

private:
    void deliver(std::vector<DesktopWatcher::Launch> launches);
    void announceNow(std::uint64_t round, const DesktopWatcher::Launch& launch);

    Announce _announce;
    std::optional<ApplicationKey> _announcing;
    std::uint64_t _rounds = 0;
    std::uint64_t _round = 0;
};

} // namespace platform::x11
