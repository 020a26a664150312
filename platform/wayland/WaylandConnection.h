#pragma once

#include "platform/posix/RunLoop.h"

#include <cstdint>
#include <functional>
#include <memory>

struct wl_callback;
struct wl_display;

namespace platform::wayland {

// Our one connection to the Wayland compositor, fed from the main run loop.
//
// Connecting sends and waits for nothing: the socket is made without
// blocking, and everything the compositor says is read and dispatched from
// the loop. Requests that the socket cannot take at once wait in
// libwayland's buffer until the loop sees it writable again.
//
// Listeners that libwayland calls only record what they learn; whatever may
// call back into the launcher goes through RunLoop::defer, which runs it
// once libwayland has returned, so no notice is ever posted from inside it.
// Once the compositor is gone, `lost` runs once, from the loop; it must let
// go of every object made on the connection and then close() it.
class WaylandConnection {
public:
    // Connects to the compositor that WAYLAND_SOCKET or WAYLAND_DISPLAY
    // names (see CompositorSocket.h), and is read from the loop from now
    // on; nothing when neither names one that takes us.
    static std::unique_ptr<WaylandConnection> open();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* raw() const { return _display; }
    bool alive() const;

    // A question to the compositor whose answer says it has handled every
    // request sent before it (and sent the events they lead to). Dropping
    // it drops the question; it must go before the connection.
    class Sync {
    public:
        ~Sync();
        Sync(const Sync&) = delete;
        Sync& operator=(const Sync&) = delete;

    private:
        friend class WaylandConnection;
        explicit Sync(std::function<void()> done)
            : _done(std::move(done))
        {
        }
        static void answered(void* data, wl_callback* callback, std::uint32_t);
        wl_callback* _callback = nullptr;
        std::function<void()> _done;
    };
    // `done` runs from libwayland's dispatch once the compositor has
    // answered; never when it fails first. Null on a dead connection.
    std::unique_ptr<Sync> sync(std::function<void()> done);

    // Who hears of the connection now: replaces the hooks given before.
    void listen(std::function<void()> lost);

    // Sends what libwayland holds, as far as the socket takes it now.
    void flush();
    void close();

private:
    explicit WaylandConnection(wl_display* display);
    void drain(bool readSocket);
    // Calls `lost` if the connection has failed; then whether it still works.
    bool settle();

    wl_display* _display;
    std::function<void()> _lost;
    RunLoop::Watch _watch;
};

} // namespace platform::wayland
