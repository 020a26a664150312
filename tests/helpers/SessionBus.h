#pragma once

// A D-Bus message bus of the test's own, as a desktop session has one:
// settings services, GTK applications and the desktop shells find each
// other there and nowhere else. Ended with the object, with the services it
// started, and its socket, in a folder of its own, with it; also when the
// test is killed first (SessionReaper).

#include "helpers/PipedProcess.h"
#include "helpers/SessionReaper.h"
#include "helpers/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace helpers {

class SessionBus {
public:
    // Throws when the bus does not start.
    SessionBus(const std::vector<std::string>& environment, const std::string& errorLog);

    // What DBUS_SESSION_BUS_ADDRESS (or DBUS_SYSTEM_BUS_ADDRESS) takes.
    const std::string& address() const { return _address; }
    // The daemon's process.
    pid_t pid() const { return _daemon->pid(); }

private:
    TempDir _folder { "session-bus" };
    SessionReaper _reaper { { _folder.path() } };
    std::unique_ptr<PipedProcess> _daemon;
    std::string _address;
};

} // namespace helpers
