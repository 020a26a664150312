#include "helpers/HeldDisplay.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace helpers {

namespace {
sockaddr_un abstractAddress(const std::string& path, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

// Everything readable on `from` now, written to `to`; false once either
// side is done.
bool pass(int from, int to)
{
    char buffer[65536];
    auto got = read(from, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    for (ssize_t at = 0; at < got;) {
        auto sent = send(to, buffer + at, static_cast<std::size_t>(got - at), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
    }
    return true;
}
} // namespace

HeldDisplay::HeldDisplay(const XServer& server)
    : _serverPath("/tmp/.X11-unix/X" + server.number())
{
    _listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int number = 7000; number < 8000 && _display.empty(); ++number) {
        socklen_t length;
        auto address = abstractAddress("/tmp/.X11-unix/X" + std::to_string(number), length);
        if (bind(_listening, reinterpret_cast<sockaddr*>(&address), length) == 0)
            _display = ":" + std::to_string(number);
    }
    if (_display.empty() || listen(_listening, 16) != 0) {
        close(_listening);
        throw std::runtime_error("no display number for the held display");
    }
    _thread = std::thread([this] { relay(); });
}

HeldDisplay::~HeldDisplay()
{
    _stop = true;
    _thread.join();
    close(_listening);
}

void HeldDisplay::relay()
{
    struct Link {
        int client;
        int server = -1;
    };
    std::vector<Link> links;
    while (!_stop) {
        std::vector<pollfd> ready { { _listening, POLLIN, 0 } };
        std::vector<std::size_t> polled;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].server < 0)
                continue;
            polled.push_back(i);
            ready.push_back({ links[i].client, POLLIN, 0 });
            ready.push_back({ links[i].server, POLLIN, 0 });
        }
        poll(ready.data(), ready.size(), 20);
        for (std::size_t p = 0; p < polled.size(); ++p) {
            auto& link = links[polled[p]];
            bool open = true;
            if (ready[1 + 2 * p].revents)
                open = pass(link.client, link.server);
            if (open && ready[2 + 2 * p].revents)
                open = pass(link.server, link.client);
            if (!open) {
                close(link.client);
                close(link.server);
                link.client = -1;
            }
        }
        std::erase_if(links, [](const Link& link) { return link.client < 0; });
        if (ready[0].revents & POLLIN) {
            int client = accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                links.push_back({ client });
        }
        if (!_released)
            continue;
        for (auto& link : links) {
            if (link.server >= 0)
                continue;
            link.server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length;
            auto address = abstractAddress(_serverPath, length);
            if (connect(link.server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
                // No server: the client is let go too.
                close(link.server);
                close(link.client);
                link.client = -1;
            }
        }
        std::erase_if(links, [](const Link& link) { return link.client < 0; });
    }
    for (const auto& link : links) {
        close(link.client);
        if (link.server >= 0)
            close(link.server);
    }
}

} // namespace helpers
