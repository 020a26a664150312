#pragma once

#include "platform/posix/RunLoop.h"
#include "platform/x11/XAtoms.h"

#include <xcb/xcb.h>

#include <chrono>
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
// raw() is valid from the start of an operation to its end: nothing runs
// nested in an operation that could close the connection under it.
//
// A reply is waited for on the connection's socket alone, for at most
// replyPatience: nothing else is dispatched meanwhile, events read stay
// queued for the handler, and the wait gives up at once when the
// installer ends or a signal comes for it, whose handlers then run.
class XConnection {
public:
    // How long a reply may keep us waiting. Past it the server counts as
    // stalled (grabbed by another client, stopped): later waits take what
    // has come and wait no more until the server is heard from again.
    static constexpr std::chrono::milliseconds replyPatience { 2000 };

    // Takes over `connection`, whose setup is done, to speak to `screen`;
    // nothing when it has failed or will not give us what we need.
    static std::unique_ptr<XConnection> adopt(xcb_connection_t* connection, int screen);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Closes the connection if it has failed; then whether it still works.
    bool settle();
    bool alive() const { return _connection && !xcb_connection_has_error(_connection); }

    // Whether requests are worth sending now: the connection works, the
    // server answers, and no run of the loop in progress is done.
    bool mayAsk() const;

    xcb_connection_t* raw() const { return _connection; }
    xcb_window_t root() const { return _root; }
    const Atoms& atoms() const { return _atoms; }

    // From now on every event goes to `handler`, from the run loop, and
    // `caughtUp` runs once the events read so far have all been handled.
    // Events read before are kept for it.
    void listen(std::function<void(const xcb_generic_event_t&)> handler, std::function<void()> caughtUp = {});

    // The reply to `cookie`, whose type `fetch` (xcb's own reply function,
    // never called) names; nothing after an X error, a lost server, or a
    // wait given up. Events that come meanwhile stay queued for the
    // handler, and nothing else runs.
    template <class Reply, class Cookie>
    XReply<Reply> wait(Cookie cookie, Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
    {
        (void)fetch;
        return XReply<Reply>(static_cast<Reply*>(awaitAnswer(cookie.sequence).reply.release()));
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
    struct Answer {
        // Whether the server answered at all before we gave up.
        bool came = false;
        XReply<void> reply;
        XReply<xcb_generic_error_t> error;
    };

    XConnection(xcb_connection_t* connection, xcb_window_t root);
    Answer awaitAnswer(unsigned int sequence);
    void dispatch(bool readSocket);
    XEvent nextEvent(bool readSocket);
    void readQueuedEvents();

    xcb_connection_t* _connection;
    xcb_window_t _root;
    Atoms _atoms {};
    xcb_window_t _probe = XCB_WINDOW_NONE;
    std::deque<XEvent> _pending;
    std::function<void(const xcb_generic_event_t&)> _handler;
    std::function<void()> _caughtUp;
    RunLoop::Watch _watch;
    // Whether the server has let a wait run out and not been heard from
    // since.
    bool _stalled = false;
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
