#pragma once

// A display of the test's own in front of a real X server, as a slow link
// would be (a forwarded display, a server still starting): it takes every
// connection at once and passes it through to the server only once let
// go, and from then on every connection as it comes. Until then a client's
// greeting waits unanswered.

#include "helpers/XServer.h"

#include <atomic>
#include <string>
#include <thread>

namespace helpers {

class HeldDisplay {
public:
    // Throws when no display number of its own can be had.
    explicit HeldDisplay(const XServer& server);
    ~HeldDisplay();
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;

    // ":N"
    const std::string& display() const { return _display; }
    void release() { _released = true; }

private:
    void relay();

    std::string _serverPath;
    std::string _display;
    int _listening = -1;
    std::atomic<bool> _released = false;
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

} // namespace helpers
