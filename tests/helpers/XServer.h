#pragma once

// An X server of the test's own (Xvfb on a display it picks itself), with
// a real EWMH window manager (openbox unless asked for another) and a
// session bus of its own. The constructor returns once the manager really
// manages windows and gives them the focus, with the pointer parked in the
// bottom right corner, away from the windows; failures to set up throw.
// Everything is killed and reaped when the object goes, the clients started
// with sessionVariables() too, and also when the test is killed first
// (SessionReaper).

#include "helpers/PipedProcess.h"
#include "helpers/SessionBus.h"
#include "helpers/SessionReaper.h"
#include "helpers/TempDir.h"
#include "helpers/WindowManagers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace helpers {

class XServer {
public:
    enum class Manager { Openbox, None };

    // With a `cookie`, the server lets in only clients that show it (and
    // then runs without a manager, which would not know it).
    explicit XServer(Manager manager = Manager::Openbox, const std::string& cookie = {});
    explicit XServer(WindowManager manager);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N"
    const std::string& display() const { return _display; }
    // "N"
    std::string number() const { return _display.substr(1); }
    std::string displayVariable() const { return "DISPLAY=" + _display; }
    bool managed() const { return _manager != nullptr; }
    // DISPLAY, the session bus and the session's mark, for the clients of
    // this desktop.
    std::vector<std::string> sessionVariables() const;
    // Which manager runs; nothing without one.
    const ManagerRecipe* recipe() const { return _recipe; }
    std::string managerLog() const;

    // Ends the server at once, as a crash would.
    void kill();
    // Stops the server (SIGSTOP), as a debugger or a frozen session would,
    // and lets it go on again.
    void pause();
    void resume();
    // Has the manager restart itself, and waits until it manages again.
    void restartManager();

private:
    void startServer(const std::string& cookie = {});
    // Whether Xvfb took display `number`.
    bool startServer(int number, const std::string& cookie);
    void startManager(const ManagerRecipe& recipe);
    void stopManager();
    void waitForManager();
    std::vector<std::string> managerEnvironment() const;

    TempDir _scratch;
    SessionReaper _reaper { { _scratch.path() } };
    std::string _display;
    std::unique_ptr<PipedProcess> _server;
    std::unique_ptr<SessionBus> _sessionBus;
    std::unique_ptr<SessionBus> _systemBus;
    const ManagerRecipe* _recipe = nullptr;
    std::unique_ptr<PipedProcess> _manager;
};

} // namespace helpers
