#include "platform/x11/DisplayConnect.h"

#include <cerrno>
#include <sys/socket.h>

namespace platform::x11 {

DisplayConnect::DisplayConnect(const DisplayAddress& display, Done done)
    : _display(display)
    , _done(std::move(done))
{
    tryFrom(0);
}

void DisplayConnect::tryFrom(std::size_t next)
{
    _watch.reset();
    _socket.reset();
    for (_trying = next; _trying < _display.sockets.size(); ++_trying) {
        const auto& address = _display.sockets[_trying];
        Descriptor fd(::socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 && errno != EINPROGRESS)
            continue;
        // Connected or in progress: either way the socket takes writes once
        // it is settled, and the loop says so.
        _socket = std::move(fd);
        _watch = RunLoop::main().watch(_socket.get(), { .readable = [this] { settled(); }, .writable = [this] { settled(); } });
        if (!_watch)
            return;
        _watch.wantWritable(true);
        return;
    }
}

void DisplayConnect::settled()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == EINPROGRESS || error == EALREADY)
        return;
    if (error != 0) {
        tryFrom(_trying + 1);
        if (!_watch) {
            auto done = _done;
            done(Descriptor());
        }
        return;
    }
    _watch.reset();
    auto socket = std::move(_socket);
    // A copy: the call may destroy this connect, and with it _done.
    auto done = _done;
    done(std::move(socket));
}

} // namespace platform::x11
