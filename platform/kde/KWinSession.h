#pragma once

#include "platform/dbus/BusConnection.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/kde/KWinScripts.h"
#include "platform/kde/KWinWindows.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::kde {

// What the KDE backend and its applications share: the bus, KWin's name
// on it, our watching script, and the windows it told of.
class KWinSession {
public:
    KWinSession(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce);
    // Unloads every script of ours that KWin still holds.
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    // Loads and starts the watching script; its reports come from the loop.
    bool watch();
    // Has KWin activate the window it calls `windowId`, through a script
    // that is unloaded once it has run.
    bool activate(const std::string& windowId);
    bool alive() const { return _bus && _bus->alive(); }

    KWinWindows windows;

private:
    bool handle(DBusMessage* message);
    void announceLaunches();
    void followUp(const std::string& activatedWindow);
    // Loads `text` as the script `name` and starts it.
    bool run(const std::string& text, const std::string& name);
    void unload(const std::string& name);

    std::unique_ptr<dbus::BusConnection> _bus;
    std::string _kwin;
    AnnounceLaunch _announce;
    std::string _watcherName;
    std::uint64_t _activations = 0;
    // KWin tells of a window before it shows it, and activates it when it
    // does, which may be after the activation the launch asked for. When a
    // window of the application just launched becomes active within a
    // second of that request, the request is made once more.
    struct Launch {
        std::string name;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Launch> _lastLaunch;
    // Launches heard inside libdbus's dispatch, told once it has returned.
    std::vector<std::string> _launches;
    struct FollowUp {
        std::string launchedName;
        std::string windowId;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<FollowUp> _followUp;
    // The scripts loaded and not yet unloaded, the watcher among them, with
    // their text, which KWin reads while it starts them.
    std::map<std::string, std::shared_ptr<ScriptSource>> _loaded;
};

} // namespace platform::kde
