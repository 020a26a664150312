#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"
#include "platform/x11/DisplayAddress.h"

#include <cstddef>
#include <functional>

namespace platform::x11 {

// A connection to a display's sockets, tried in order, made without
// blocking: a local socket takes it at once or never, a TCP one may keep
// it in progress for as long as the network likes (a host that drops
// packets), and that is waited for in the run loop, costing nothing.
class DisplayConnect {
public:
    // Called from the run loop with a close-on-exec, non-blocking socket
    // connected to the display, or with an empty one when none of its
    // sockets took us. The connect may be destroyed from inside that call.
    using Done = std::function<void(Descriptor socket)>;

    DisplayConnect(const DisplayAddress& display, Done done);
    DisplayConnect(const DisplayConnect&) = delete;
    DisplayConnect& operator=(const DisplayConnect&) = delete;

    // Whether every socket refused at once: `done` will not be called.
    bool refused() const { return !_watch; }

private:
    // Starts on the sockets from `next` on, until one takes the connection
    // or keeps it in progress.
    void tryFrom(std::size_t next);
    void settled();

    const DisplayAddress& _display;
    Done _done;
    std::size_t _trying = 0;
    Descriptor _socket;
    RunLoop::Watch _watch;
};

} // namespace platform::x11
