#pragma once

// Stand-ins for what a session's desktop listens on, for tests of how the
// launcher asks the session which desktop it runs: a socket that takes
// connections into its queue and never says a word (and whose queue can be
// filled), and a real libwayland server with the core globals and, at
// will, a global by the name of the wlroots foreign-toplevel manager.

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-server.h>

namespace helpers {

inline sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    return address;
}

// Listens at `path` and never accepts on its own: a peer's connect
// completes into the queue and then hears nothing.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path, int backlog = 8)
        : _fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
        , _path(path)
    {
        auto address = unixAddress(path);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, backlog) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~SilentSocket()
    {
        for (int fd : _held)
            ::close(fd);
        ::close(_fd);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    // How many connections have come so far (those that filled the queue,
    // first in it, not counted); each is taken off the queue and kept
    // open, silent.
    int connections()
    {
        for (;;) {
            int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return _accepted > _fillers ? _accepted - _fillers : 0;
            _held.push_back(client);
            ++_accepted;
        }
    }

    // Connects to itself until the queue takes no more, as a flood of
    // clients would: from then on a blocking connect() waits.
    void fillQueue()
    {
        auto address = unixAddress(_path);
        for (int i = 0; i < 4096; ++i) {
            int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (client < 0)
                throw std::runtime_error("no socket");
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                int error = errno;
                ::close(client);
                if (error == EAGAIN)
                    return;
                throw std::runtime_error(std::string("filling the queue: ") + std::strerror(error));
            }
            _held.push_back(client);
            ++_fillers;
        }
        throw std::runtime_error("the queue never filled");
    }

private:
    int _fd;
    std::string _path;
    int _accepted = 0;
    int _fillers = 0;
    std::vector<int> _held;
};

// A real libwayland server on a thread of its own, at `path` (or, with an
// empty path, only on `client`, one end of a socket pair), with the core
// globals; with `offerToplevelManager`, also a global named as the wlroots
// foreign-toplevel manager, which takes binds and ignores every request.
class PlainCompositor {
public:
    // It says nothing for its first `silence`, as a compositor busy
    // elsewhere; its socket takes connections all the same.
    explicit PlainCompositor(const std::string& path, bool offerToplevelManager = false, int client = -1,
        std::chrono::milliseconds silence = std::chrono::milliseconds(0))
        : _display(wl_display_create())
    {
        if (!_display || (!path.empty() && wl_display_add_socket(_display, path.c_str()) != 0))
            throw std::runtime_error("cannot serve " + path);
        if (offerToplevelManager && !wl_global_create(_display, &managerInterface, 3, this, bindManager))
            throw std::runtime_error("cannot offer the manager");
        _created.self = this;
        _created.listener.notify = [](wl_listener* listener, void*) { ++reinterpret_cast<Created*>(listener)->self->_clients; };
        wl_display_add_client_created_listener(_display, &_created.listener);
        if (client >= 0 && !wl_client_create(_display, client))
            throw std::runtime_error("cannot serve the socket handed over");
        _thread = std::thread([this, silence] {
            std::this_thread::sleep_for(silence);
            auto* loop = wl_display_get_event_loop(_display);
            while (!_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(_display);
            }
        });
    }
    ~PlainCompositor()
    {
        _stop = true;
        _thread.join();
        wl_display_destroy_clients(_display);
        wl_display_destroy(_display);
    }
    PlainCompositor(const PlainCompositor&) = delete;
    PlainCompositor& operator=(const PlainCompositor&) = delete;

    // Every connection it has taken so far.
    int clients() const { return _clients; }
    // How often the manager has been bound.
    int managerBinds() const { return _binds; }

private:
    static void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        // A resource without an implementation: its requests go unheard.
        wl_resource_create(client, &managerInterface, static_cast<int>(version), id);
        ++static_cast<PlainCompositor*>(data)->_binds;
    }
    static inline const wl_interface managerInterface { "zwlr_foreign_toplevel_manager_v1", 3, 0, nullptr, 0, nullptr };

    // The listener first, so that libwayland's pointer to it is one to this.
    struct Created {
        wl_listener listener {};
        PlainCompositor* self = nullptr;
    };

    wl_display* _display;
    Created _created;
    std::atomic<int> _clients = 0;
    std::atomic<int> _binds = 0;
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

} // namespace helpers
