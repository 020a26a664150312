#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <poll.h>

namespace platform::wayland {

namespace {
// libwayland reports protocol and connection errors on standard error by
// default; the launcher logs nothing.
void discardLog(const char*, va_list) { }

// Without either variable this is no Wayland session: libwayland would
// still try "wayland-0" in XDG_RUNTIME_DIR, which may well belong to some
// other session of the same user.
bool sessionNamesCompositor()
{
    return std::getenv("WAYLAND_SOCKET") || std::getenv("WAYLAND_DISPLAY");
}

void noteDone(void* data, wl_callback* callback, std::uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener doneListener { .done = noteDone };
} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open()
{
    if (!sessionNamesCompositor())
        return nullptr;
    wl_log_set_handler_client(discardLog);
    // libwayland makes its socket close-on-exec itself (SOCK_CLOEXEC, and
    // FD_CLOEXEC on a socket inherited through WAYLAND_SOCKET), and takes
    // the descriptors the compositor sends with MSG_CMSG_CLOEXEC.
    auto* display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display));
}

WaylandConnection::~WaylandConnection()
{
    close();
}

void WaylandConnection::close()
{
    _watch.reset();
    if (_display)
        wl_display_disconnect(_display);
    _display = nullptr;
}

bool WaylandConnection::alive() const
{
    return _display && wl_display_get_error(_display) == 0;
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds limit)
{
    if (!alive())
        return false;
    bool done = false;
    auto* callback = wl_display_sync(_display);
    wl_callback_add_listener(callback, &doneListener, &done);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && alive()) {
        if (wl_display_prepare_read(_display) != 0) {
            wl_display_dispatch_pending(_display);
            continue;
        }
        if (wl_display_flush(_display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(_display);
            break;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(_display);
            break;
        }
        pollfd socket { .fd = wl_display_get_fd(_display), .events = POLLIN, .revents = 0 };
        int ready = poll(&socket, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            wl_display_cancel_read(_display);
            if (ready < 0 && errno != EINTR)
                break;
            continue;
        }
        wl_display_read_events(_display);
    }
    if (!done)
        // Its answer, should it still come, goes to no listener.
        wl_callback_destroy(callback);
    return done;
}

void WaylandConnection::listen(std::function<void()> afterDispatch, std::function<void()> lost)
{
    _afterDispatch = std::move(afterDispatch);
    _lost = std::move(lost);
    if (!settle())
        return;
    _watch = RunLoop::main().watch(wl_display_get_fd(_display),
        {
            .readable = [this] { drain(true); },
            // Listeners may have sent requests, and a roundtrip or a reply
            // read for someone else may have queued events without leaving
            // the socket readable.
            .beforeSleep = [this] { drain(false); },
        });
}

bool WaylandConnection::settle()
{
    if (_display && wl_display_get_error(_display) != 0) {
        // A dead socket stays readable for ever: out of the loop with it
        // before anything else happens.
        _watch.reset();
        if (_lost)
            std::exchange(_lost, nullptr)();
        close();
    }
    return _display != nullptr;
}

void WaylandConnection::drain(bool readSocket)
{
    while (settle()) {
        // Only an empty queue lets the read begin: events already queued
        // are dispatched first, and libwayland learns that we may sleep.
        if (wl_display_prepare_read(_display) != 0) {
            wl_display_dispatch_pending(_display);
            if (_afterDispatch)
                _afterDispatch();
            continue;
        }
        if (readSocket) {
            readSocket = false;
            // Ends the read: it reads what the socket holds and queues it.
            wl_display_read_events(_display);
            continue;
        }
        // A full socket buffer (EAGAIN) keeps the rest for the next round.
        wl_display_flush(_display);
        // Nothing else reads this connection, so nothing can arrive
        // unnoticed between here and the loop's sleep.
        wl_display_cancel_read(_display);
        break;
    }
}

void WaylandConnection::flush()
{
    if (alive())
        wl_display_flush(_display);
}

} // namespace platform::wayland
