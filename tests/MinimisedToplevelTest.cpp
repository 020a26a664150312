// A minimised Quillmere on a wlroots compositor is asked back before it is
// activated: the activation alone leaves a minimised toplevel minimised in
// compositors that keep that state. Neither sway nor Debian 12's phoc
// minimises anything, so a compositor of the tests' own, a real libwayland
// server speaking the foreign-toplevel protocol, lists the toplevels and
// records what the real launcher asks of them.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"
#include "helpers/Watchdog.h"

#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <wayland-server.h>

using namespace std::chrono_literals;

namespace {

// Used both for the listed toplevel and in the expected requests, so the two always match.
const std::string quillmereId = "com.jorvo.Quillmere";

// `minimized` decides whether `open` puts the minimised state into the toplevel's state array;
// false sends an empty array.
struct Listed {
    std::string appId;
    bool minimized;
};

// Lists `running` on every bind of its manager; half a second later (the
// client has long settled by then) an Oberlune toplevel opens: a launch.
class ToplevelCompositor {
public:
    // The socket is listening and both globals exist before the thread starts, so a client
    // launched after construction can connect and bind at once. From then on the thread alone
    // drives the display, as libwayland's server side is not made for concurrent use.
    ToplevelCompositor(const std::string& path, std::vector<Listed> running)
        : _display(wl_display_create())
        , _running(std::move(running))
    {
        if (!_display || wl_display_add_socket(_display, path.c_str()) != 0)
            throw std::runtime_error("cannot serve " + path);
        // The protocol's activate request takes a seat as an argument, so a client needs one to
        // bind before it can activate anything.
        wl_global_create(_display, &wl_seat_interface, 1, this, bindSeat);
        wl_global_create(_display, &zwlr_foreign_toplevel_manager_v1_interface, 3, this, bindManager);
        _thread = std::thread([this] {
            auto* loop = wl_display_get_event_loop(_display);
            while (!_stop) {
                // Events queued by the previous dispatch go out before the loop waits again. The
                // 50 ms limit on that wait bounds how long a change of `_stop` goes unnoticed when
                // no client is talking.
                wl_display_flush_clients(_display);
                wl_event_loop_dispatch(loop, 50);
            }
        });
    }
    // The order matters: the thread must have left the loop before the display is torn down under
    // it. Clients go before the display, and the `Toplevel` records, being members, outlive both.
    ~ToplevelCompositor()
    {
        _stop = true;
        _thread.join();
        wl_display_destroy_clients(_display);
        wl_display_destroy(_display);
    }

    // What clients asked of the toplevels, in order: "unset_minimized
    // APP_ID", "activate APP_ID" and the like.
    std::vector<std::string> requests()
    {
        // Handlers append on the compositor's thread while the test polls from its own, so the
        // caller gets a copy taken under the lock.
        std::lock_guard lock(_mutex);
        return _requests;
    }

private:
    // User data of a handle resource. The request handlers are plain C callbacks without captures,
    // so this is how they find the compositor and the app id.
    struct Toplevel {
        ToplevelCompositor* owner;
        std::string appId;
    };

    static void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        // Static because libwayland keeps the pointer to the handler table rather than a copy; it
        // must outlive the resource.
        static const struct wl_seat_interface seat {
            .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) { },
            .get_keyboard = [](wl_client*, wl_resource*, std::uint32_t) { },
            .get_touch = [](wl_client*, wl_resource*, std::uint32_t) { },
            .release = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        auto* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &seat, nullptr, nullptr);
        // Zero capabilities: the seat offers no pointer, keyboard or touch, and serves only as an
        // argument.
        wl_seat_send_capabilities(resource, 0);
    }

    static void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct zwlr_foreign_toplevel_manager_v1_interface manager {
            .stop = [](wl_client*, wl_resource* resource) { zwlr_foreign_toplevel_manager_v1_send_finished(resource); },
        };
        auto* self = static_cast<ToplevelCompositor*>(data);
        auto* resource = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &manager, self, nullptr);
        // The running toplevels are announced within the bind itself, so they reach the client
        // well ahead of the one the timer opens.
        for (const auto& listed : self->_running)
            self->open(resource, listed);
        self->_manager = resource;
        self->_launch = wl_event_loop_add_timer(wl_display_get_event_loop(self->_display), launch, self);
        wl_event_source_timer_update(self->_launch, 500);
    }

    // Runs on the compositor's thread, from the event loop. The timer source is removed after
    // firing, so each bind leads to one launch.
    static int launch(void* data)
    {
        auto* self = static_cast<ToplevelCompositor*>(data);
        self->open(self->_manager, { "Oberlune", false });
        wl_event_source_remove(self->_launch);
        return 0;
    }

    void note(wl_resource* resource, const std::string& request)
    {
        auto* toplevel = static_cast<Toplevel*>(wl_resource_get_user_data(resource));
        std::lock_guard lock(_mutex);
        _requests.push_back(request + " " + toplevel->appId);
    }

    void open(wl_resource* manager, const Listed& listed)
    {
        // Requests that would change a window are recorded by name and have no other effect: no
        // new state is sent back. set_rectangle and destroy leave no entry, so they cannot upset
        // the exact comparison in the test.
        static const struct zwlr_foreign_toplevel_handle_v1_interface handle {
            .set_maximized = [](wl_client*, wl_resource* r) { owner(r)->note(r, "set_maximized"); },
            .unset_maximized = [](wl_client*, wl_resource* r) { owner(r)->note(r, "unset_maximized"); },
            .set_minimized = [](wl_client*, wl_resource* r) { owner(r)->note(r, "set_minimized"); },
            .unset_minimized = [](wl_client*, wl_resource* r) { owner(r)->note(r, "unset_minimized"); },
            .activate = [](wl_client*, wl_resource* r, wl_resource*) { owner(r)->note(r, "activate"); },
            .close = [](wl_client*, wl_resource* r) { owner(r)->note(r, "close"); },
            .set_rectangle = [](wl_client*, wl_resource*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { },
            .destroy = [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
            .set_fullscreen = [](wl_client*, wl_resource* r, wl_resource*) { owner(r)->note(r, "set_fullscreen"); },
            .unset_fullscreen = [](wl_client*, wl_resource* r) { owner(r)->note(r, "unset_fullscreen"); },
        };
        // Id 0 lets libwayland pick a server-side id, since the compositor creates this object,
        // not the client.
        auto* resource = wl_resource_create(wl_resource_get_client(manager), &zwlr_foreign_toplevel_handle_v1_interface,
            wl_resource_get_version(manager), 0);
        // Held by pointer so that the address given as user data stays valid when the vector
        // grows. Records are kept until the compositor goes, even if the client destroys its
        // handle.
        _toplevels.push_back(std::make_unique<Toplevel>(Toplevel { this, listed.appId }));
        wl_resource_set_implementation(resource, &handle, _toplevels.back().get(), nullptr);
        // The client must learn of the handle before any event on it. The done event at the end
        // tells it that app id and state are complete and can be applied together.
        zwlr_foreign_toplevel_manager_v1_send_toplevel(manager, resource);
        zwlr_foreign_toplevel_handle_v1_send_app_id(resource, listed.appId.c_str());
        wl_array states;
        wl_array_init(&states);
        if (listed.minimized)
            *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
        zwlr_foreign_toplevel_handle_v1_send_state(resource, &states);
        wl_array_release(&states);
        zwlr_foreign_toplevel_handle_v1_send_done(resource);
    }

    static ToplevelCompositor* owner(wl_resource* resource) { return static_cast<Toplevel*>(wl_resource_get_user_data(resource))->owner; }

    wl_display* _display;
    std::vector<Listed> _running;
    wl_resource* _manager = nullptr;
    wl_event_source* _launch = nullptr;
    std::vector<std::unique_ptr<Toplevel>> _toplevels;
    std::mutex _mutex;
    std::vector<std::string> _requests;
    // Atomic because the destructor sets it on the test's thread while the loop reads it on the
    // other.
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

struct MinimisedCase {
    const char* name;
    bool minimized;
    std::vector<std::string> asked;
    // GoogleTest finds this by argument-dependent lookup and prints the name for a failing case.
    friend void PrintTo(const MinimisedCase& c, std::ostream* out) { *out << c.name; }
};

class QuillmereOnToplevelCompositor : public testing::TestWithParam<MinimisedCase> { };

TEST_P(QuillmereOnToplevelCompositor, IsAskedBackWhenMinimisedThenActivated)
{
    helpers::Watchdog watchdog;
    helpers::TempDir runtime("toplevel-compositor");
    // Declared after the directory and before the launcher: the socket exists when the launcher
    // starts, and the compositor is destroyed before the directory that holds it.
    ToplevelCompositor compositor(runtime / "wayland-toplevels", { { quillmereId, GetParam().minimized } });
    helpers::Medium medium(helpers::LauncherLayout::Bare);
    // No installer: the launcher stays, listening.
    helpers::PipedProcess launcher(medium.launcher(),
        { .environment = { "XDG_RUNTIME_DIR=" + runtime.path(), "WAYLAND_DISPLAY=wayland-toplevels" },
            .unset = { "WAYLAND_SOCKET", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS" } });
    // Any activation ends the wait, whichever toplevel it names; the comparison below then tells
    // whether it was the right one.
    auto activated = [&] {
        auto asked = compositor.requests();
        return std::any_of(asked.begin(), asked.end(), [](const std::string& request) { return request.starts_with("activate "); });
    };
    // If no activation comes, the wait ends after 20 s and the comparison fails with what was
    // recorded so far, instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!activated() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Anything more would come at once.
    std::this_thread::sleep_for(200ms);
    // Compares the whole list, so a wrong order, a repeated request or one aimed at Oberlune fails
    // too.
    EXPECT_EQ(compositor.requests(), GetParam().asked);
    launcher.signal(SIGTERM);
    EXPECT_TRUE(launcher.waitFor(10s));
}

// Minimised expects two entries, unset_minimized and then activate. Shown expects activate alone,
// so asking back a toplevel that is not minimised fails.
INSTANTIATE_TEST_SUITE_P(States, QuillmereOnToplevelCompositor,
    testing::Values(MinimisedCase { "Minimised", true, { "unset_minimized " + quillmereId, "activate " + quillmereId } },
        MinimisedCase { "Shown", false, { "activate " + quillmereId } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
