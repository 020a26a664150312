#pragma once

// A running x_test_client: its windows as the server names them, and its
// commands.

#include "helpers/PipedProcess.h"
#include "helpers/XServer.h"

#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace helpers {

class XTestClient {
public:
    // Starts the client with `arguments` (see x_test_client.cpp) and waits
    // until its first windows are there, and listed where a manager runs.
    XTestClient(const XServer& server, std::vector<std::string> arguments, int windows = 1);
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    xcb_window_t window(std::size_t index = 0) const { return _windows.at(index); }
    pid_t pid() const { return _process.pid(); }

    // Opens another window and waits until it is there.
    xcb_window_t open();
    void close(std::size_t index);
    void iconify(std::size_t index);
    // Sets WM_CLASS of window `index` (escaped as for --class).
    void setClass(std::size_t index, const std::string& wmClass);
    // Maps `count` windows that are destroyed at once.
    void flash(std::size_t count);
    // Commands that take a while; each returns once the client is through,
    // false when it never was.
    bool move(std::size_t count);
    // Returns once the grab has begun; the client lets go after `hold`.
    bool startGrab(std::chrono::milliseconds hold);
    bool waitUntilThrough();
    bool flood(std::size_t copies);
    // Ends the client and waits until it has gone.
    void exit();

private:
    xcb_window_t readWindow();

    PipedProcess _process;
    std::vector<xcb_window_t> _windows;
};

// WM_CLASS as x_test_client's --class takes it: "instance\0Class\0".
std::string classArgument(const std::string& instance, const std::string& className);

} // namespace helpers
