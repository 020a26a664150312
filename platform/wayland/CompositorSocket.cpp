#include "platform/wayland/CompositorSocket.h"

#include <cerrno>
#include <optional>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wayland {

namespace {
std::optional<int> descriptorNamed(std::string_view text)
{
    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return fd;
}

Descriptor takeHandedSocket(const char* variable)
{
    auto fd = descriptorNamed(variable);
    if (!fd || !isHandedCompositorSocket(*fd))
        return Descriptor();
    if (::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0)
        return Descriptor();
    ::unsetenv("WAYLAND_SOCKET");
    return Descriptor(*fd);
}

// Where WAYLAND_DISPLAY points: an absolute path, or a name in
// XDG_RUNTIME_DIR.
std::optional<std::string> displayPath(const char* display)
{
    if (!display || !*display)
        return std::nullopt;
    if (display[0] == '/')
        return std::string(display);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    return std::string(runtime) + "/" + display;
}

Descriptor connectToPath(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return Descriptor();
    path.copy(address.sun_path, path.size());
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return fd;
    // A Unix socket either takes the connection at once or, with its
    // accept queue full, says EAGAIN: a compositor that cannot take us now
    // is treated as one that refuses us, as a display is.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Descriptor();
    return fd;
}
} // namespace

bool isHandedCompositorSocket(int fd)
{
    // The standard streams are the installer's too.
    if (fd <= STDERR_FILENO)
        return false;
    int flags = ::fcntl(fd, F_GETFD);
    // Everything this process opens is close-on-exec from the moment it
    // exists, and a descriptor that came through exec cannot have been:
    // so one that is close-on-exec is ours (the run loop's epoll, say),
    // whatever it is.
    if (flags < 0 || (flags & FD_CLOEXEC))
        return false;
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISSOCK(facts.st_mode))
        return false;
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_un peer {};
    socklen_t peerLength = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

Descriptor connectToCompositor()
{
    if (const char* handed = std::getenv("WAYLAND_SOCKET"))
        if (auto socket = takeHandedSocket(handed))
            return socket;
    if (auto path = displayPath(std::getenv("WAYLAND_DISPLAY")))
        return connectToPath(*path);
    return Descriptor();
}

} // namespace platform::wayland
