#include "platform/wayland/WaylandConnection.h"

#include "platform/wayland/CompositorSocket.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <utility>

namespace platform::wayland {

namespace {
// libwayland reports protocol and connection errors on standard error by
// default; the launcher logs nothing.
void discardLog(const char*, va_list) { }
} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open()
{
    wl_log_set_handler_client(discardLog);
    // Only the socket is ours to make: libwayland, given a connected one,
    // does no I/O until asked. It takes the descriptors the compositor
    // sends with MSG_CMSG_CLOEXEC, and sends and reads with MSG_DONTWAIT.
    auto socket = connectToCompositor();
    if (!socket)
        return nullptr;
    // libwayland closes it with the display, or at once when it fails.
    auto* display = wl_display_connect_to_fd(socket.release());
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    if (!connection->_watch)
        return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display)
    : _display(display)
{
    _watch = RunLoop::main().watch(wl_display_get_fd(_display),
        {
            .readable = [this] { drain(true); },
            // Listeners may have sent requests, and a reply read for
            // someone else may have queued events without leaving the
            // socket readable.
            .beforeSleep = [this] { drain(false); },
            .writable = [this] { flush(); },
        });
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

WaylandConnection::Sync::~Sync()
{
    if (_callback)
        wl_callback_destroy(_callback);
}

void WaylandConnection::Sync::answered(void* data, wl_callback* callback, std::uint32_t)
{
    auto* self = static_cast<Sync*>(data);
    wl_callback_destroy(callback);
    self->_callback = nullptr;
    // The call may drop this question: nothing of it is used after.
    if (auto done = std::move(self->_done))
        done();
}

std::unique_ptr<WaylandConnection::Sync> WaylandConnection::sync(std::function<void()> done)
{
    if (!alive())
        return nullptr;
    static const wl_callback_listener listener { .done = Sync::answered };
    std::unique_ptr<Sync> question(new Sync(std::move(done)));
    question->_callback = wl_display_sync(_display);
    if (!question->_callback)
        return nullptr;
    wl_callback_add_listener(question->_callback, &listener, question.get());
    flush();
    return question;
}

void WaylandConnection::listen(std::function<void()> lost)
{
    _lost = std::move(lost);
    settle();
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
            continue;
        }
        if (readSocket) {
            readSocket = false;
            // Ends the read: it reads what the socket holds and queues it.
            wl_display_read_events(_display);
            continue;
        }
        flush();
        // Nothing else reads this connection, so nothing can arrive
        // unnoticed between here and the loop's sleep.
        wl_display_cancel_read(_display);
        break;
    }
}

void WaylandConnection::flush()
{
    if (!alive())
        return;
    // A full socket buffer (EAGAIN) keeps the rest in libwayland's: the
    // loop wakes once the socket takes writes again, and only then.
    bool more = wl_display_flush(_display) < 0 && errno == EAGAIN;
    _watch.wantWritable(more);
}

} // namespace platform::wayland
