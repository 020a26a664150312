#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/FollowUp.h"
#include "platform/kde/KWinScripts.h"
#include "platform/kde/KWinWindows.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::kde {

// What the KDE backend and its applications share: the bus, KWin's name
// on it, our watching script, and the windows it told of.
//
// Nothing here waits for KWin. The script reports each window added,
// removed and activated; a launch is announced from the top of the run
// loop, and the activation asked for meanwhile goes back to the script in
// the answer to the very report that told of the launch.
class KWinSession {
public:
    KWinSession(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce);
    // Has KWin unload our script, bounded however KWin fares.
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    // Loads and starts the watching script; its reports come from the loop.
    bool watch();
    // Has the script bring forward the window KWin calls `windowId`. Only
    // while a launch is announced, whose report the answer goes to: false
    // at any other time, when there is nothing to carry it.
    bool activate(const std::string& windowId);
    bool alive() const { return _bus && _bus->alive(); }

    KWinWindows windows;

private:
    bool handle(DBusMessage* message);
    // Announces the launch of `name`, then answers `report` with the window
    // that the announcement had brought forward.
    void announce(const dbus::Message& report, const std::string& name);
    void answer(DBusMessage* report, const std::string& windowId);

    std::unique_ptr<dbus::BusConnection> _bus;
    std::string _kwin;
    AnnounceLaunch _announce;
    std::string _watcherName;
    std::optional<ScriptSource> _watcher;
    // The launch being announced, and the window to answer its report with.
    struct Answering {
        std::string launched;
        std::optional<std::string> window;
    };
    Answering* _answering = nullptr;
    // KWin may give the front to a new window just after the activation
    // its launch asked for: that activation is then made once more.
    desktop::FollowUp<std::string, std::string> _followUp;
    // Gone with the session, so that an announcement deferred to the loop
    // can tell whether the session is still there.
    std::shared_ptr<bool> _present = std::make_shared<bool>(true);
};

} // namespace platform::kde
