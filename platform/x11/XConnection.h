#pragma once

#include "platform/posix/RunLoop.h"
#include "platform/x11/XAtoms.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Replies and events come from malloc.
template <class T>
using XReply = std::unique_ptr<T, FreeDeleter>;
using XEvent = XReply<xcb_generic_event_t>;

// Our one connection to the X server, fed from the main run loop.
//
// Once the server is gone the connection only answers "nothing": requests
// have no effect and replies never come. At the next safe point (after an
// event has been handled, before the loop sleeps, at the start of an
// operation) its descriptor leaves the loop and it is closed for good.
// raw() is valid from the start of an operation to its end, provided the
// operation posts no notice meanwhile: that is where a nested loop could
// close the connection under it.
class XConnection {
public:
    // Connects to the display DISPLAY names; nothing when there is none or
    // it refuses us.
    static std::unique_ptr<XConnection> open();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Closes the connection if it has failed; then whether it still works.
    bool settle();
    bool alive() const { return _connection && !xcb_connection_has_error(_connection); }

    xcb_connection_t* raw() const { return _connection; }
    xcb_window_t root() const { return _root; }
    const Atoms& atoms() const { return _atoms; }

    // From now on every event goes to `handler`, from the run loop.
    void listen(std::function<void(const xcb_generic_event_t&)> handler);

    // The reply to `cookie`; nothing after an X error or a lost server.
    template <class Reply, class Cookie>
    XReply<Reply> wait(Cookie cookie, Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
    {
        xcb_generic_error_t* error = nullptr;
        XReply<Reply> reply(fetch(_connection, cookie, &error));
        std::free(error);
        return reply;
    }

    // Whether a request sent with its _checked form went through.
    bool succeeded(xcb_void_cookie_t cookie);

    // Takes out of the queue, oldest first, the events read from the server
    // and not yet handled that `wanted` picks. They let an operation learn
    // what happened before the reply it just got; it then handles them
    // itself.
    std::vector<XEvent> takePendingEvents(const std::function<bool(const xcb_generic_event_t&)>& wanted);

    // A timestamp the server gives out now; XCB_CURRENT_TIME when the
    // connection has failed.
    xcb_timestamp_t currentTime();

    void flush();

private:
    XConnection(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms, xcb_window_t probe);
    void dispatch(bool readSocket);
    XEvent nextEvent(bool readSocket);
    void readQueuedEvents();

    xcb_connection_t* _connection;
    xcb_window_t _root;
    Atoms _atoms;
    xcb_window_t _probe;
    std::deque<XEvent> _pending;
    std::function<void(const xcb_generic_event_t&)> _handler;
    RunLoop::Watch _watch;
};

inline bool isEvent(const xcb_generic_event_t& event, std::uint8_t type)
{
    return (event.response_type & 0x7f) == type;
}

// Whether the server sent `event` before it handled request `sequence`.
inline bool precedes(const xcb_generic_event_t& event, unsigned int sequence)
{
    return static_cast<int>(event.full_sequence - sequence) < 0;
}

} // namespace platform::x11
