#include "platform/x11/DisplayAddress.h"

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::x11 {

namespace {
// The families of the Xauthority file.
constexpr std::uint16_t familyInternet = 0;
constexpr std::uint16_t familyInternet6 = 6;
constexpr std::uint16_t familyLocal = 256;

constexpr int firstTcpPort = 6000;

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

DisplayAddress::Socket unixSocket(const std::string& path, bool abstract)
{
    DisplayAddress::Socket socket;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Linux servers listen under the abstract name as well as the path;
    // xcb tries the abstract one first, and so do we.
    std::size_t at = abstract ? 1 : 0;
    std::memcpy(address.sun_path + at, path.data(), path.size());
    socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
    std::memcpy(&socket.address, &address, sizeof address);
    return socket;
}

bool localAddresses(DisplayAddress& display)
{
    auto path = "/tmp/.X11-unix/X" + display.number;
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return false;
    display.sockets = { unixSocket(path, true), unixSocket(path, false) };
    display.authFamily = familyLocal;
    display.authAddress = hostName();
    return true;
}

bool tcpAddresses(DisplayAddress& display, const std::string& host, int number)
{
    auto port = firstTcpPort + number;
    if (port > 65535)
        return false;
    in_addr v4 {};
    in6_addr v6 {};
    bool loopback;
    DisplayAddress::Socket socket;
    if (host == "localhost" || inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        if (host == "localhost")
            v4.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr = v4;
        std::memcpy(&socket.address, &address, sizeof address);
        socket.length = sizeof address;
        loopback = (ntohl(v4.s_addr) >> 24) == 127;
        display.authFamily = familyInternet;
        display.authAddress.assign(reinterpret_cast<const char*>(&v4), sizeof v4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = v6;
        std::memcpy(&socket.address, &address, sizeof address);
        socket.length = sizeof address;
        loopback = IN6_IS_ADDR_LOOPBACK(&v6);
        display.authFamily = familyInternet6;
        display.authAddress.assign(reinterpret_cast<const char*>(&v6), sizeof v6);
    } else {
        // A name lookup may wait on the network for as long as it likes.
        return false;
    }
    // As xcb has it: the loopback stands for this host, under its name.
    if (loopback) {
        display.authFamily = familyLocal;
        display.authAddress = hostName();
    }
    display.sockets = { socket };
    return true;
}

} // namespace

std::optional<DisplayAddress> displayFromEnvironment()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return std::nullopt;
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    // Only parses: xcb_parse_display looks nothing up.
    if (!xcb_parse_display(name, &host, &number, &screen))
        return std::nullopt;
    std::string hostText = host;
    std::free(host);

    DisplayAddress display;
    display.number = std::to_string(number);
    display.screen = screen;
    bool reachable = (hostText.empty() || hostText == "unix") ? localAddresses(display) : tcpAddresses(display, hostText, number);
    if (!reachable)
        return std::nullopt;
    return display;
}

} // namespace platform::x11
