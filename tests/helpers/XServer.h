#pragma once

// An X server of the test's own (Xvfb on a display it picks itself), with
// a real EWMH window manager (openbox) unless asked otherwise. The
// constructor returns once the manager really manages windows; failures to
// set up throw. Everything is killed and reaped when the object goes.

#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"

#include <memory>
#include <string>

namespace helpers {

class XServer {
public:
    enum class Manager { Openbox, None };

    // With a `cookie`, the server lets in only clients that show it (and
    // then runs without a manager, which would not know it).
    explicit XServer(Manager manager = Manager::Openbox, const std::string& cookie = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N"
    const std::string& display() const { return _display; }
    // "N"
    std::string number() const { return _display.substr(1); }
    std::string displayVariable() const { return "DISPLAY=" + _display; }
    bool managed() const { return _manager != nullptr; }

    // Ends the server at once, as a crash would.
    void kill();
    // Stops the server (SIGSTOP), as a debugger or a frozen session would,
    // and lets it go on again.
    void pause();
    void resume();
    // Has the manager restart itself, and waits until it manages again.
    void restartManager();

private:
    void startManager();
    void waitForManager();

    TempDir _scratch;
    std::string _display;
    std::unique_ptr<PipedProcess> _server;
    std::unique_ptr<PipedProcess> _manager;
};

} // namespace helpers
