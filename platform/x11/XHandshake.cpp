#include "platform/x11/XHandshake.h"

#include "platform/posix/SignalFreeThread.h"
#include "platform/x11/XAuthority.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform::x11 {

XHandshake::XHandshake(Descriptor socket, const std::optional<std::string>& cookie, Done done)
    : _shutdownHandle(fcntl(socket.get(), F_DUPFD_CLOEXEC, 0))
    , _ready(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , _done(std::move(done))
{
    if (!socket || !_shutdownHandle || !_ready)
        return;
    if (cookie) {
        _name = cookieAuthorizationName;
        _data = *cookie;
        _auth = xcb_auth_info_t { static_cast<int>(_name.size()), _name.data(), static_cast<int>(_data.size()), _data.data() };
    }
    _watch = RunLoop::main().watch(_ready.get(), { [this] { finish(); }, {} });
    if (!_watch)
        return;

    try {
        _thread = startSignalFreeThread([this, fd = socket.get()] {
            // xcb owns the socket from here, closes it when it fails, and
            // keeps it close-on-exec.
            _result = xcb_connect_to_fd(fd, _auth ? &*_auth : nullptr);
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(_ready.get(), &one, sizeof one);
        });
        socket.release();
    } catch (const std::system_error&) {
        _watch.reset();
    }
}

XHandshake::~XHandshake()
{
    _watch.reset();
    if (_thread.joinable()) {
        shutdown(_shutdownHandle.get(), SHUT_RDWR);
        _thread.join();
    }
    if (_result)
        xcb_disconnect(_result);
}

void XHandshake::finish()
{
    std::uint64_t count;
    if (read(_ready.get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return;
    _watch.reset();
    // It has signalled, its last act: the wait is short.
    _thread.join();
    _shutdownHandle.reset();
    auto* connection = std::exchange(_result, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    // A copy: the call may destroy this handshake, and with it _done.
    auto done = _done;
    done(connection);
}

} // namespace platform::x11
