#pragma once

#include "platform/posix/Descriptor.h"

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// Where the display that DISPLAY names listens, and who we are to it.
struct DisplayAddress {
    struct Socket {
        sockaddr_storage address {};
        socklen_t length = 0;
    };
    // Tried in order until one takes the connection.
    std::vector<Socket> sockets;
    // The display number as written, and the screen.
    std::string number;
    int screen = 0;
    // How the user's Xauthority file names this host for the display.
    std::uint16_t authFamily = 0;
    std::string authAddress;
};

// No value without DISPLAY, or when it names no display we can reach
// without a name lookup: a local one (":0", "unix:0"), or one at a numeric
// address or at "localhost" (what ssh forwards to).
std::optional<DisplayAddress> displayFromEnvironment();


} // namespace platform::x11
