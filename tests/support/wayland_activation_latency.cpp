// Measures how long the launcher takes, on a wlroots compositor, from an
// Oberlune toplevel appearing to Quillmere becoming the active toplevel.
//
//   wayland_activation_latency LAUNCHER [COUNT]
//
// Runs in the session that WAYLAND_DISPLAY names, as its user. It opens a
// GTK3 Quillmere and a GTK3 bystander (gtk_window.py from beside this
// program), lays out a medium in a scratch folder with a copy of LAUNCHER
// and an installer that opens one GTK3 Oberlune window at a time on our
// word, and runs the launcher on it. For each of COUNT (default 50)
// launches it gives the bystander the focus, has the installer open a new
// Oberlune once the last has closed (a new launch), and times from the
// moment the compositor lists the new toplevel with its app_id to the
// moment it says Quillmere is activated, both as this foreign-toplevel
// client hears of them, which is when the launcher hears of them too. It
// prints the median and the spread in milliseconds and ends with 0; with 1
// when something does not happen within 20 s, 2 on bad arguments.

#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto limit = std::chrono::seconds(20);

struct Failure {
    std::string why;
};

[[noreturn]] void fail(const std::string& why)
{
    throw Failure { why };
}

struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string nextAppId;
    bool nextActivated = false;
    // As of the last done.
    std::string appId;
    bool activated = false;
    bool closed = false;
};

class Compositor {
public:
    Compositor()
        : _display(wl_display_connect(nullptr))
    {
        if (!_display)
            fail("cannot connect to the compositor WAYLAND_DISPLAY names");
        _registry = wl_display_get_registry(_display);
        static const wl_registry_listener listener { .global = global, .global_remove = [](void*, wl_registry*, std::uint32_t) { } };
        wl_registry_add_listener(_registry, &listener, this);
        wl_display_roundtrip(_display);
        if (!_manager || !_seat)
            fail("the compositor offers no foreign-toplevel manager or no seat");
        wl_display_roundtrip(_display);
    }
    ~Compositor()
    {
        for (auto& toplevel : _toplevels)
            if (!toplevel->closed)
                zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        zwlr_foreign_toplevel_manager_v1_destroy(_manager);
        wl_seat_destroy(_seat);
        wl_registry_destroy(_registry);
        wl_display_disconnect(_display);
    }

    Toplevel* find(const std::string& appId)
    {
        for (auto& toplevel : _toplevels)
            if (!toplevel->closed && toplevel->appId == appId)
                return toplevel.get();
        return nullptr;
    }
    bool active(const std::string& appId)
    {
        auto* toplevel = find(appId);
        return toplevel && toplevel->activated;
    }
    void activate(const std::string& appId)
    {
        if (auto* toplevel = find(appId))
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle, _seat);
        wl_display_flush(_display);
    }

    // Reads `condition` after every batch of events (and on the way in);
    // the time it first held, or nothing after `limit`.
    std::optional<Clock::time_point> waitUntil(const std::function<bool()>& condition)
    {
        auto deadline = Clock::now() + limit;
        for (;;) {
            if (condition())
                return Clock::now();
            if (wl_display_get_error(_display))
                fail("the compositor went away");
            while (wl_display_prepare_read(_display) != 0)
                if (wl_display_dispatch_pending(_display) < 0)
                    fail("the compositor went away");
            if (condition()) {
                wl_display_cancel_read(_display);
                return Clock::now();
            }
            wl_display_flush(_display);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                wl_display_cancel_read(_display);
                return std::nullopt;
            }
            pollfd p { wl_display_get_fd(_display), POLLIN, 0 };
            if (poll(&p, 1, static_cast<int>(left)) > 0)
                wl_display_read_events(_display);
            else
                wl_display_cancel_read(_display);
            wl_display_dispatch_pending(_display);
        }
    }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
    {
        auto* self = static_cast<Compositor*>(data);
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->_manager) {
            self->_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
            static const zwlr_foreign_toplevel_manager_v1_listener listener { .toplevel = opened,
                .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) { } };
            zwlr_foreign_toplevel_manager_v1_add_listener(self->_manager, &listener, self);
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->_seat) {
            self->_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        }
    }

    static void opened(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle)
    {
        static const zwlr_foreign_toplevel_handle_v1_listener listener {
            .title = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) { },
            .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) { static_cast<Toplevel*>(data)->nextAppId = id; },
            .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { },
            .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { },
            .state =
                [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
                    auto* toplevel = static_cast<Toplevel*>(data);
                    toplevel->nextActivated = false;
                    const auto* values = static_cast<const std::uint32_t*>(states->data);
                    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
                        toplevel->nextActivated |= values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
                },
            .done =
                [](void* data, zwlr_foreign_toplevel_handle_v1*) {
                    auto* toplevel = static_cast<Toplevel*>(data);
                    toplevel->appId = toplevel->nextAppId;
                    toplevel->activated = toplevel->nextActivated;
                },
            .closed =
                [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {
                    static_cast<Toplevel*>(data)->closed = true;
                    zwlr_foreign_toplevel_handle_v1_destroy(handle);
                },
            .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) { },
        };
        auto* self = static_cast<Compositor*>(data);
        self->_toplevels.push_back(std::make_unique<Toplevel>());
        self->_toplevels.back()->handle = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self->_toplevels.back().get());
    }

    wl_display* _display;
    wl_registry* _registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* _manager = nullptr;
    wl_seat* _seat = nullptr;
    std::vector<std::unique_ptr<Toplevel>> _toplevels;
};

// A GTK3 window of ours, once GTK has shown it.
std::unique_ptr<helpers::PipedProcess> showWindow(const std::string& script, std::vector<std::string> arguments)
{
    auto window = std::make_unique<helpers::PipedProcess>(
        script, helpers::PipedProcess::Options { .arguments = arguments, .pipeInput = true, .pipeOutput = true });
    if (window->readLine(limit) != "shown")
        fail("a GTK window did not show");
    return window;
}

// The installer opens an Oberlune window for every "next" line and ends on
// any other; each window closes on the "exit" line after it.
void layMedium(const helpers::TempDir& medium, const std::string& launcher, const std::string& script)
{
    std::filesystem::copy_file(launcher, medium / "Launcher");
    auto macos = medium / "Software/Install/Bench/Oberlune.app/Contents/MacOS";
    helpers::makeFolders(macos);
    helpers::writeFile(macos + "/Oberlune",
        "#!/bin/sh\nwhile read -r word && [ \"$word\" = next ]; do '" + script + "' Oberlune >/dev/null; done\n", 0755);
}

void tell(helpers::PipedProcess& launcher, const std::string& line)
{
    if (!launcher.writeLine(line))
        fail("the installer no longer listens");
}

double percentile(const std::vector<double>& sorted, double fraction)
{
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

int run(const std::string& launcherPath, int count, const std::string& script)
{
    Compositor compositor;
    auto quillmere = showWindow(script, { "com.jorvo.Quillmere", "--application-id", "com.jorvo.Quillmere" });
    auto bystander = showWindow(script, { "Bystander" });
    if (!compositor.waitUntil([&] { return compositor.find("com.jorvo.Quillmere") && compositor.find("Bystander"); }))
        fail("the compositor does not list our windows");

    helpers::TempDir medium("wayland-activation-latency");
    layMedium(medium, launcherPath, script);
    auto launcher = std::make_unique<helpers::PipedProcess>(medium / "Launcher", helpers::PipedProcess::Options { .pipeInput = true });
    std::vector<double> samples;
    for (int round = 0; round < count; ++round) {
        compositor.activate("Bystander");
        if (!compositor.waitUntil([&] { return compositor.active("Bystander"); }))
            fail("the bystander did not get the focus");
        if (round > 0) {
            tell(*launcher, "exit");
            if (!compositor.waitUntil([&] { return !compositor.find("Oberlune"); }))
                fail("the Oberlune window did not close");
        }
        tell(*launcher, "next");
        auto appeared = compositor.waitUntil([&] { return compositor.find("Oberlune") != nullptr; });
        if (!appeared)
            fail("no Oberlune window appeared");
        auto activated = compositor.waitUntil([&] { return compositor.active("com.jorvo.Quillmere"); });
        if (!activated)
            fail("Quillmere was not activated");
        samples.push_back(std::chrono::duration<double, std::milli>(*activated - *appeared).count());
    }
    tell(*launcher, "exit");
    if (!compositor.waitUntil([&] { return !compositor.find("Oberlune"); }))
        fail("the Oberlune window did not close");
    tell(*launcher, "done");
    auto status = launcher->waitFor(limit);
    if (!status)
        fail("the launcher did not end with its installer");

    std::sort(samples.begin(), samples.end());
    std::printf("activation latency over %d launches (ms): median %.2f  min %.2f  p90 %.2f  max %.2f\n", count,
        percentile(samples, 0.5), samples.front(), percentile(samples, 0.9), samples.back());
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        fail("the launcher did not end cleanly");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wayland_activation_latency LAUNCHER [COUNT]\n");
        return 2;
    }
    int count = argc == 3 ? std::atoi(argv[2]) : 50;
    if (count < 1)
        return 2;
    auto script = (std::filesystem::absolute(argv[0]).parent_path() / "gtk_window.py").string();
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(argv[1], count, script);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "wayland_activation_latency: %s\n", failure.why.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wayland_activation_latency: %s\n", error.what());
        return 1;
    }
}
