// The choice of the wlroots backend against compositors that do not
// qualify: one that offers no foreign-toplevel manager, one that never
// answers, and a session that names none. Each is a server of the test's
// own on a socket in a scratch folder.

#include "helpers/TempDir.h"
#include "helpers/Watchdog.h"

#include "platform/wayland/WaylandDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <wayland-server.h>

using namespace std::chrono_literals;

namespace {

// Points the Wayland variables at `socket` (none when empty) for as long
// as it lives.
class SessionVariables {
public:
    explicit SessionVariables(const std::string& runtime, const std::string& socket)
    {
        for (const char* name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR" }) {
            if (const char* value = std::getenv(name))
                _saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (!socket.empty())
            ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    }
    ~SessionVariables()
    {
        for (const char* name : { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR" })
            ::unsetenv(name);
        for (const auto& [name, value] : _saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> _saved;
};

// A socket that takes connections into its backlog and never says a word.
class SilentCompositor {
public:
    explicit SilentCompositor(const std::string& path)
        : _fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, 8) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~SilentCompositor() { ::close(_fd); }
    // Whether anyone has connected so far.
    bool called()
    {
        int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return false;
        _accepted.push_back(client);
        return true;
    }

private:
    int _fd;
    std::vector<int> _accepted;
};

// A real libwayland server with the core globals only, run on a thread of
// its own.
class PlainCompositor {
public:
    explicit PlainCompositor(const std::string& path)
        : _display(wl_display_create())
    {
        if (!_display || wl_display_add_socket(_display, path.c_str()) != 0)
            throw std::runtime_error("cannot serve " + path);
        _thread = std::thread([this] {
            auto* loop = wl_display_get_event_loop(_display);
            while (!_stop) {
                wl_display_flush_clients(_display);
                wl_event_loop_dispatch(loop, 50);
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

private:
    wl_display* _display;
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

class WaylandProbe : public testing::Test {
protected:
    std::optional<std::chrono::steady_clock::duration> timeToConnect(bool* served)
    {
        auto started = std::chrono::steady_clock::now();
        auto backend = platform::wayland::WaylandDesktop::connect([](const platform::LaunchAnnouncement&) { });
        *served = backend != nullptr;
        return std::chrono::steady_clock::now() - started;
    }

    helpers::Watchdog watchdog;
    helpers::TempDir runtime { "wayland-probe" };
};

TEST_F(WaylandProbe, CompositorThatNeverAnswersDoesNotHoldTheLaunchUp)
{
    auto socket = runtime / "silent";
    SilentCompositor compositor(socket);
    SessionVariables variables(runtime.path(), socket);
    bool served = true;
    auto waited = timeToConnect(&served);
    EXPECT_FALSE(served);
    EXPECT_TRUE(compositor.called());
    // Held up by the bound of one second, with room for a busy machine;
    // a wait without bound ends in the watchdog.
    EXPECT_LT(*waited, 10s);
}

TEST_F(WaylandProbe, CompositorWithoutToplevelManagerIsLeftToX11)
{
    PlainCompositor compositor(runtime / "plain");
    SessionVariables variables(runtime.path(), "plain");
    bool served = true;
    timeToConnect(&served);
    EXPECT_FALSE(served);
}

TEST_F(WaylandProbe, SessionThatNamesNoCompositorIsNoWaylandSession)
{
    // Where libwayland looks when nothing is named.
    SilentCompositor fallback(runtime / "wayland-0");
    SessionVariables variables(runtime.path(), "");
    bool served = true;
    timeToConnect(&served);
    EXPECT_FALSE(served);
    EXPECT_FALSE(fallback.called()) << "connected to wayland-0 though no compositor was named";
}

} // namespace
