#pragma once

#include "platform/posix/RunLoop.h"

#include <functional>
#include <memory>
#include <string>

struct DBusConnection;

namespace platform::dbus {

// libdbus's connection to the bus at an address, made on a thread of its
// own. libdbus connects its socket with a blocking connect(2) and offers no
// way to hand it one of ours; a Unix socket's connect blocks for as long as
// the listener's accept queue is full, so it must not run on the main
// thread. Nothing else is done there: once the socket is connected libdbus
// has done no I/O on it, and the connection reaches the run loop through an
// eventfd. The thread has every signal blocked.
class BusConnecting {
public:
    // Called from the run loop with the connection made, which the callee
    // owns (a private one, its socket close-on-exec and non-blocking), or
    // with null when it could not be made. The caller may destroy this
    // object from inside the call.
    using Done = std::function<void(DBusConnection*)>;

    BusConnecting(std::string address, Done done);
    // A connect still under way is left to end on its own: its thread,
    // detached, closes whatever it makes, and touches nothing else of ours.
    ~BusConnecting();
    BusConnecting(const BusConnecting&) = delete;
    BusConnecting& operator=(const BusConnecting&) = delete;

    // False when the thread or its descriptor could not be had.
    bool started() const { return static_cast<bool>(_watch); }

private:
    struct Shared;
    void finish();

    std::shared_ptr<Shared> _shared;
    RunLoop::Watch _watch;
    Done _done;
};

} // namespace platform::dbus
