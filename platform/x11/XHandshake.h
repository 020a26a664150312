#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace platform::x11 {

// xcb's connection setup on a socket, run on a thread of its own: xcb
// waits for the server's answer without a bound, and no server may keep
// the main thread waiting. The connection reaches the run loop through an
// eventfd. The thread has every signal blocked and touches nothing but the
// connection it makes.
class XHandshake {
public:
    // Called from the run loop with the connection made, which the callee
    // owns, or with null when it could not be made. The handshake may be
    // destroyed from inside that call.
    using Done = std::function<void(xcb_connection_t*)>;

    XHandshake(Descriptor socket, const std::optional<std::string>& cookie, Done done);
    // A setup still under way is cut short (its socket shut down, which
    // ends xcb's wait) and its thread waited for.
    ~XHandshake();
    XHandshake(const XHandshake&) = delete;
    XHandshake& operator=(const XHandshake&) = delete;

    // False when the thread or its descriptors could not be had.
    bool started() const { return _thread.joinable(); }

private:
    void finish();

    // A second handle on the socket, ours whatever xcb does with its own,
    // to shut the connection down through.
    Descriptor _shutdownHandle;
    Descriptor _ready;
    RunLoop::Watch _watch;
    std::string _name;
    std::string _data;
    std::optional<xcb_auth_info_t> _auth;
    xcb_connection_t* _result = nullptr;
    Done _done;
    std::thread _thread;
};

} // namespace platform::x11
