#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/posix/OneShotTimer.h"
#include "platform/wayland/Globals.h"
#include "platform/wayland/WaylandConnection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::session {

// What a Wayland session offers, as far as it told within the probe's
// patience. The connections are the launcher's only ones to the compositor
// and the session bus, for the backend chosen to take over.
struct SessionOffer {
    // Null when the compositor did not answer the registry round trip.
    std::unique_ptr<wayland::WaylandConnection> compositor;
    // Its globals, complete; dropped before the connection.
    std::unique_ptr<wayland::Globals> globals;
    // Null when it was not asked (a wlroots compositor needs no bus) or did
    // not answer.
    std::unique_ptr<dbus::BusConnection> bus;
    // KWin's unique name, where it owns org.kde.KWin and answered on its
    // scripting interface.
    std::optional<std::string> kwin;
    bool gnomeShell = false;
    // Whether the session runs an accessibility bus (org.a11y.Bus).
    bool accessibilityBus = false;
};

// Asks the session, without waiting, which desktop it runs: one registry
// round trip on the compositor that the session names, then, unless it
// offers the wlroots foreign-toplevel manager, one batch of questions on
// the session bus, all sent at once. Everything is read from the run
// loop; whatever has not answered within `patience` of the last answer (of
// the start, for the first) counts as absent.
class SessionProbe {
public:
    // A live session answers all of it within a few milliseconds, but a
    // shell busy elsewhere (animating the very start of the launcher,
    // compositing in software on a crowded machine) has been seen to take
    // longer than a second. Giving up on a live session leaves the
    // launcher deaf for the whole run, while waiting costs nothing: the
    // installer is started already, and its windows shown meanwhile are
    // found when the backend joins. So only a session silent for seconds
    // counts as absent.
    static constexpr std::chrono::milliseconds patience { 5000 };

    // Called once, from the top of the run loop.
    using Done = std::function<void(SessionOffer)>;

    // Nothing when the session names no compositor that takes the
    // connection; `done` then never runs.
    static std::unique_ptr<SessionProbe> begin(Done done);
    SessionProbe(const SessionProbe&) = delete;
    SessionProbe& operator=(const SessionProbe&) = delete;
    ~SessionProbe();

private:
    explicit SessionProbe(Done done);
    void compositorAnswered();
    void askBus();
    void askNames();
    void ask(const char* destination, const char* path, const char* interface, const char* member, const char* argument,
        std::function<void(const dbus::Message&)> answered);
    void answeredOne();
    void keepWaiting();
    void dropCompositor();
    void finish();
    void conclude();

    Done _done;
    SessionOffer _offer;
    std::unique_ptr<wayland::WaylandConnection::Sync> _registryListed;
    bool _compositorAnswered = false;
    bool _busAnswered = false;
    bool _finishing = false;
    int _questions = 0;
    std::optional<std::string> _kwinOwner;
    bool _kwinScripting = false;
    OneShotTimer _patience;
    // Replies and hooks that outlive the probe find it gone.
    std::shared_ptr<SessionProbe*> _self = std::make_shared<SessionProbe*>(this);
};

} // namespace platform::session
