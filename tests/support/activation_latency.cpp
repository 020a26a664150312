// Measures how long the launcher takes from an Oberlune window appearing on
// the desktop to Quillmere becoming the active window.
//
//   activation_latency LAUNCHER [COUNT [HOLD_MS]]
//
// Runs on the display DISPLAY names, which needs an EWMH window manager.
// It opens a Quillmere window and a bystander window of its own, lays out
// a medium in a scratch folder with a copy of LAUNCHER and an installer
// (x_test_client from beside this program) that shows one Oberlune window
// at a time, and runs the launcher on it. For each of COUNT (default 50)
// launches it gives the bystander the focus, has the installer close its
// window and open a new one (a new launch, as the application had no window
// left), and times from the moment the new window shows in
// _NET_CLIENT_LIST to the moment _NET_ACTIVE_WINDOW names Quillmere, both
// as this client hears of them. New windows come from the same client, so
// their ids are never those of windows before them. It prints the median and the spread in
// milliseconds and ends with 0; with 1 when something does not happen
// within 20 s, 2 on bad arguments.
//
// With HOLD_MS it also follows each launch until HOLD_MS after the window
// appeared, reading the front after every change and every 20 ms, and
// times until the front holds: the last moment Quillmere came to the front
// (_NET_ACTIVE_WINDOW and the input focus both) before it stayed there. A
// launch after which Quillmere is not in front at the end did not hold; a
// second line gives those times and how many held.

#include "helpers/PipedProcess.h"
#include "helpers/TempDir.h"

#include <xcb/xcb.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto limit = std::chrono::seconds(20);

// Thrown to end the run: the scratch folder and the launcher go with it.
struct Failure {
    std::string why;
};

[[noreturn]] void fail(const std::string& why)
{
    throw Failure { why };
}

class Desktop {
public:
    Desktop()
    {
        _c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_c))
            fail("cannot connect to the display DISPLAY names");
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(_c, _screen->root, XCB_CW_EVENT_MASK, &events);
        _clientList = atom("_NET_CLIENT_LIST");
        _activeWindow = atom("_NET_ACTIVE_WINDOW");
        _check = atom("_NET_SUPPORTING_WM_CHECK");
        xcb_flush(_c);
    }
    ~Desktop() { xcb_disconnect(_c); }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply)
            fail("the server went away");
        auto value = reply->atom;
        std::free(reply);
        return value;
    }

    std::vector<std::uint32_t> windows(xcb_window_t window, xcb_atom_t property)
    {
        auto* reply = xcb_get_property_reply(_c, xcb_get_property(_c, 0, window, property, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    bool managerReady()
    {
        auto named = windows(_screen->root, _check);
        return !named.empty() && windows(named.front(), _check) == named;
    }
    std::vector<std::uint32_t> clientList() { return windows(_screen->root, _clientList); }
    xcb_window_t active()
    {
        auto values = windows(_screen->root, _activeWindow);
        return values.empty() ? xcb_window_t(XCB_WINDOW_NONE) : values.front();
    }
    xcb_window_t parentOf(xcb_window_t window)
    {
        auto* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, window), nullptr);
        xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        return parent;
    }
    // The client with the input focus: the focus window is the client,
    // inside it, or the frame round it.
    xcb_window_t focusedClient()
    {
        auto* reply = xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr);
        xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        auto clients = clientList();
        auto isClient = [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
        for (auto w = focus; w != XCB_WINDOW_NONE && w != _screen->root; w = parentOf(w))
            if (isClient(w))
                return w;
        if (focus == XCB_WINDOW_NONE || focus == _screen->root || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return XCB_WINDOW_NONE;
        for (auto client : clients)
            for (auto w = parentOf(client); w != XCB_WINDOW_NONE && w != _screen->root; w = parentOf(w))
                if (w == focus)
                    return client;
        return XCB_WINDOW_NONE;
    }
    bool inFront(xcb_window_t window) { return active() == window && focusedClient() == window; }

    // Calls `sample` on the way in, after every change of a root property
    // and at least every 20 ms, until `until`.
    void sampleUntil(Clock::time_point until, const std::function<void()>& sample)
    {
        for (;;) {
            sample();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return;
            if (xcb_connection_has_error(_c))
                fail("the server went away");
            if (discardEvents(xcb_poll_for_queued_event))
                continue;
            pollfd p { xcb_get_file_descriptor(_c), POLLIN, 0 };
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 20)));
            discardEvents(xcb_poll_for_event);
        }
    }

    bool listed(xcb_window_t window)
    {
        auto list = clientList();
        return std::find(list.begin(), list.end(), window) != list.end();
    }

    bool discardEvents(xcb_generic_event_t* (*next)(xcb_connection_t*))
    {
        bool any = false;
        while (auto* event = next(_c)) {
            std::free(event);
            any = true;
        }
        return any;
    }

    // Reads `condition` after every change of a root property (and on the
    // way in); the time it first held, or nothing after `within`.
    std::optional<Clock::time_point> waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within = limit)
    {
        auto deadline = Clock::now() + within;
        for (;;) {
            if (condition())
                return Clock::now();
            if (xcb_connection_has_error(_c))
                fail("the server went away");
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            // Reading the condition may have pulled events off the socket:
            // then the socket shows nothing new, but there is.
            if (discardEvents(xcb_poll_for_queued_event))
                continue;
            pollfd p { xcb_get_file_descriptor(_c), POLLIN, 0 };
            poll(&p, 1, static_cast<int>(left));
            discardEvents(xcb_poll_for_event);
        }
    }

    // A top-level window of ours that the manager really manages; one
    // mapped while the manager starts may be dropped, so it tries again.
    xcb_window_t openManagedWindow(const std::string& wmClass, const char* gtkApplicationId)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            xcb_window_t window = xcb_generate_id(_c);
            xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, _screen->root, 0, 0, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                _screen->root_visual, 0, nullptr);
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
            if (gtkApplicationId)
                xcb_change_property(_c, XCB_PROP_MODE_REPLACE, window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8,
                    static_cast<std::uint32_t>(std::strlen(gtkApplicationId)), gtkApplicationId);
            xcb_map_window(_c, window);
            xcb_flush(_c);
            auto deadline = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < deadline) {
                if (listed(window))
                    return window;
                pollfd p { xcb_get_file_descriptor(_c), POLLIN, 0 };
                poll(&p, 1, 50);
                while (auto* event = xcb_poll_for_event(_c))
                    std::free(event);
            }
            xcb_destroy_window(_c, window);
        }
        fail("the window manager does not manage our windows");
    }

    void activate(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = _activeWindow;
        message.data.data32[0] = 2;
        xcb_send_event(_c, 0, _screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
        xcb_flush(_c);
    }

    // openbox now and then ignores the request, and the front then stays
    // where it was however long one waits: asked again until it holds.
    bool giveFocus(xcb_window_t window)
    {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            activate(window);
            if (waitUntil([&] { return active() == window; }, std::chrono::milliseconds(500)))
                return true;
        }
        return false;
    }

private:
    xcb_connection_t* _c;
    xcb_screen_t* _screen;
    xcb_atom_t _clientList, _activeWindow, _check;
};

// The medium: a copy of the launcher at its root and an installer that
// opens an Oberlune window and follows our commands.
void layMedium(const helpers::TempDir& medium, const std::string& launcher, const std::string& client)
{
    std::filesystem::copy_file(launcher, medium / "Launcher");
    auto macos = medium / "Software/Install/Bench/Oberlune.app/Contents/MacOS";
    helpers::makeFolders(macos);
    helpers::writeFile(macos + "/Oberlune", "#!/bin/sh\nexec '" + client + "' --class 'oberlune\\0Oberlune\\0'\n", 0755);
}

// Its standard input is the installer's, which takes our commands on it.
// Killed and reaped if the run ends before it did.
std::unique_ptr<helpers::PipedProcess> startLauncher(const std::string& path)
{
    return std::make_unique<helpers::PipedProcess>(path, helpers::PipedProcess::Options { .pipeInput = true });
}

// Ends with the launcher's wait status; it is killed if it has not ended
// within `limit`.
int waitForEnd(helpers::PipedProcess& launcher)
{
    auto status = launcher.waitFor(limit);
    if (!status)
        fail("the launcher did not end with its installer");
    return *status;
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

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void printSpread(const char* what, int count, std::vector<double> samples, const std::string& extra)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%s over %d launches%s (ms): median %.2f  min %.2f  p90 %.2f  max %.2f\n", what, count, extra.c_str(),
        percentile(samples, 0.5), samples.front(), percentile(samples, 0.9), samples.back());
}

int run(const std::string& launcherPath, int count, int holdMs, const std::string& client)
{
    Desktop desktop;
    if (!desktop.waitUntil([&] { return desktop.managerReady(); }))
        fail("no EWMH window manager runs on this display");
    auto quillmere = desktop.openManagedWindow(std::string("quillmere\0Quillmere\0", 21), "com.jorvo.Quillmere");
    auto bystander = desktop.openManagedWindow(std::string("by\0Bystander\0", 13), nullptr);

    helpers::TempDir medium("activation-latency");
    layMedium(medium, launcherPath, client);
    std::vector<double> samples;
    std::vector<double> holds;
    std::vector<xcb_window_t> seen = { quillmere, bystander };
    std::unique_ptr<helpers::PipedProcess> launcher;
    for (int round = 0; round < count; ++round) {
        if (!desktop.giveFocus(bystander))
            fail("the bystander did not get the focus");
        if (round == 0) {
            launcher = startLauncher(medium / "Launcher");
        } else {
            tell(*launcher, "close " + std::to_string(round - 1));
            tell(*launcher, "open");
        }
        auto appeared = desktop.waitUntil([&] {
            for (auto window : desktop.clientList())
                if (std::find(seen.begin(), seen.end(), window) == seen.end()) {
                    seen.push_back(window);
                    return true;
                }
            return false;
        });
        if (!appeared)
            fail("no Oberlune window appeared");
        auto activated = desktop.waitUntil([&] { return desktop.active() == quillmere; });
        if (!activated)
            fail("Quillmere was not activated");
        samples.push_back(msSince(*appeared, *activated));
        if (holdMs > 0) {
            bool front = false;
            auto came = *activated;
            desktop.sampleUntil(*appeared + std::chrono::milliseconds(holdMs), [&] {
                bool now = desktop.inFront(quillmere);
                if (now && !front)
                    came = Clock::now();
                front = now;
            });
            if (front)
                holds.push_back(msSince(*appeared, came));
        }
    }
    tell(*launcher, "exit");
    int status = waitForEnd(*launcher);

    printSpread("activation latency", count, samples, "");
    if (holdMs > 0) {
        auto held = ", held " + std::to_string(holds.size());
        if (holds.empty())
            std::printf("front holds over %d launches%s\n", count, held.c_str());
        else
            printSpread("front holds", count, holds, held);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the launcher did not end cleanly");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: activation_latency LAUNCHER [COUNT [HOLD_MS]]\n");
        return 2;
    }
    int count = argc >= 3 ? std::atoi(argv[2]) : 50;
    int holdMs = argc == 4 ? std::atoi(argv[3]) : 0;
    if (count < 1 || holdMs < 0)
        return 2;
    auto client = (std::filesystem::absolute(argv[0]).parent_path() / "x_test_client").string();
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(argv[1], count, holdMs, client);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "activation_latency: %s\n", failure.why.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "activation_latency: %s\n", error.what());
        return 1;
    }
}
