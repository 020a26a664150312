#pragma once

#include "platform/posix/RunLoop.h"

#include <chrono>
#include <functional>
#include <memory>

struct wl_display;

namespace platform::wayland {

// Our one connection to the Wayland compositor, fed from the main run loop.
//
// Listeners that libwayland calls only record what they learn; whatever may
// call back into the launcher waits for `afterDispatch`, which runs once
// libwayland has returned, so no notice is ever posted from inside it.
// Once the compositor is gone, `lost` runs once, from the loop; it must let
// go of every object made on the connection and then close() it.
class WaylandConnection {
public:
    // Connects to the compositor that WAYLAND_SOCKET or WAYLAND_DISPLAY
    // names; nothing when neither is set or no compositor lets us in.
    static std::unique_ptr<WaylandConnection> open();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* raw() const { return _display; }
    bool alive() const;

    // Waits until the compositor has handled every request sent so far,
    // dispatching the events that come meanwhile, for at most `limit`:
    // false when it did not answer in time or the connection failed.
    bool roundtrip(std::chrono::milliseconds limit);

    // From now on events are read and dispatched from the run loop.
    void listen(std::function<void()> afterDispatch, std::function<void()> lost);

    void flush();
    void close();

private:
    explicit WaylandConnection(wl_display* display)
        : _display(display)
    {
    }
    void drain(bool readSocket);
    // Calls `lost` if the connection has failed; then whether it still works.
    bool settle();

    wl_display* _display;
    std::function<void()> _afterDispatch;
    std::function<void()> _lost;
    RunLoop::Watch _watch;
};

} // namespace platform::wayland
