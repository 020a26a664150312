// How the launcher asks a Wayland session which desktop it runs: one
// registry round trip on the compositor, one batch of questions on the
// session bus, all from the run loop and bounded, and the connections
// handed on. Against compositors and buses of the test's own: a real
// libwayland server with or without the wlroots manager's global, a real
// dbus-daemon with peers that own the desktops' names, and sockets that
// take the connection and never answer, or whose queue is full. Also which
// descriptors WAYLAND_SOCKET may name.

#include "helpers/BusWaits.h"
#include "helpers/SessionBus.h"
#include "helpers/SessionSockets.h"
#include "helpers/StoppedProcess.h"
#include "helpers/TempDir.h"
#include "helpers/Watchdog.h"

#include "platform/dbus/BusConnection.h"
#include "platform/posix/RunLoop.h"
#include "platform/session/SessionProbe.h"
#include "platform/wayland/CompositorSocket.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::dbus::BusConnection;
using platform::session::SessionOffer;
using platform::session::SessionProbe;

namespace {

// Points the session's variables at the test's own servers (a name left
// empty is unset) for as long as it lives.
class SessionVariables {
public:
    SessionVariables(const std::string& runtime, const std::string& display, const std::string& bus = "")
    {
        for (const char* name : names) {
            if (const char* value = std::getenv(name))
                _saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (!display.empty())
            ::setenv("WAYLAND_DISPLAY", display.c_str(), 1);
        if (!bus.empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
    ~SessionVariables()
    {
        for (const char* name : names)
            ::unsetenv(name);
        for (const auto& [name, value] : _saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = { "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS" };
    std::vector<std::pair<std::string, std::string>> _saved;
};

struct Probed {
    std::optional<SessionOffer> offer;
    std::chrono::steady_clock::duration took {};
};

class WaylandProbe : public testing::Test {
protected:
    // Probes the session and waits (far longer than the probe's own
    // patience) for its word.
    Probed probe()
    {
        Probed result;
        auto started = std::chrono::steady_clock::now();
        auto probe = SessionProbe::begin([&](SessionOffer offer) { result.offer = std::move(offer); });
        if (!probe)
            return result;
        RunLoop::main().runUntil([&] { return result.offer.has_value(); }, RunLoop::Clock::now() + 20s);
        result.took = std::chrono::steady_clock::now() - started;
        return result;
    }

    helpers::Watchdog watchdog { 60 };
    helpers::TempDir runtime { "wayland-probe" };
};

TEST_F(WaylandProbe, ASessionThatNamesNoCompositorIsNoWaylandSession)
{
    // Where libwayland would look when nothing is named.
    helpers::SilentSocket fallback(runtime / "wayland-0");
    SessionVariables variables(runtime.path(), "");
    EXPECT_FALSE(SessionProbe::begin([](SessionOffer) { ADD_FAILURE() << "a word from no probe"; }));
    EXPECT_EQ(fallback.connections(), 0) << "connected to wayland-0 though no compositor was named";
}

// A compositor that takes nothing now is no compositor: nothing waits in
// connect(2) for its queue to empty.
TEST_F(WaylandProbe, ACompositorWithAFullQueueIsNoWaylandSession)
{
    helpers::SilentSocket compositor(runtime / "full", 0);
    compositor.fillQueue();
    SessionVariables variables(runtime.path(), "full");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SessionProbe::begin([](SessionOffer) { }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// What is not there within the probe's patience counts as absent, and the
// connection that did not answer is not handed on.
TEST_F(WaylandProbe, WhatNeverAnswersCostsThePatienceAndNoMore)
{
    struct Case {
        const char* what;
        bool compositorAnswers;
        bool busAnswers;
    };
    for (auto c : { Case { "silent compositor", false, true }, Case { "silent bus", true, false } }) {
        SCOPED_TRACE(c.what);
        helpers::TempDir scratch { "wayland-probe-case" };
        std::optional<helpers::PlainCompositor> plain;
        std::optional<helpers::SilentSocket> silentCompositor;
        if (c.compositorAnswers)
            plain.emplace(scratch / "wayland");
        else
            silentCompositor.emplace(scratch / "wayland");
        std::optional<helpers::SessionBus> realBus;
        std::optional<helpers::SilentSocket> silentBus;
        std::string busAddress;
        if (c.busAnswers) {
            realBus.emplace(std::vector<std::string> {}, scratch / "bus.log");
            busAddress = realBus->address();
        } else {
            silentBus.emplace(scratch / "bus");
            busAddress = "unix:path=" + (scratch / "bus");
        }
        SessionVariables variables(scratch.path(), "wayland", busAddress);
        auto probed = probe();
        ASSERT_TRUE(probed.offer);
        EXPECT_EQ(probed.offer->compositor != nullptr, c.compositorAnswers);
        EXPECT_FALSE(probed.offer->bus);
        EXPECT_FALSE(probed.offer->kwin);
        // Room for a busy machine, none for a second wait per connection.
        EXPECT_GE(probed.took, SessionProbe::patience - 10ms);
        EXPECT_LT(probed.took, SessionProbe::patience + 600ms);
        if (silentBus) {
            EXPECT_EQ(silentBus->connections(), 1);
        }
        if (silentCompositor) {
            EXPECT_EQ(silentCompositor->connections(), 1);
        }
    }
}

TEST_F(WaylandProbe, ABusWithAFullQueueHoldsNothingUp)
{
    helpers::PlainCompositor compositor(runtime / "wayland");
    helpers::SilentSocket bus(runtime / "bus", 0);
    bus.fillQueue();
    SessionVariables variables(runtime.path(), "wayland", "unix:path=" + (runtime / "bus"));
    auto probed = probe();
    ASSERT_TRUE(probed.offer);
    EXPECT_TRUE(probed.offer->compositor);
    EXPECT_FALSE(probed.offer->bus);
    // The patience, as for a bus that never answers.
    EXPECT_LT(probed.took, SessionProbe::patience + 600ms);
    // The run loop goes on working meanwhile and after.
    bool ran = false;
    RunLoop::main().defer([&] { ran = true; });
    RunLoop::main().runUntil([&] { return ran; }, RunLoop::Clock::now() + 1s);
    EXPECT_TRUE(ran);
}

// A wlroots compositor needs no bus: it is not even asked.
TEST_F(WaylandProbe, AWlrootsCompositorIsKnownByItsRegistryAlone)
{
    helpers::PlainCompositor compositor(runtime / "wayland", true);
    helpers::SilentSocket bus(runtime / "bus");
    SessionVariables variables(runtime.path(), "wayland", "unix:path=" + (runtime / "bus"));
    auto probed = probe();
    ASSERT_TRUE(probed.offer);
    ASSERT_TRUE(probed.offer->compositor && probed.offer->globals);
    EXPECT_TRUE(probed.offer->compositor->alive());
    EXPECT_TRUE(probed.offer->globals->offersToplevelManager());
    EXPECT_FALSE(probed.offer->bus);
    EXPECT_EQ(bus.connections(), 0);
    EXPECT_EQ(compositor.clients(), 1);
    EXPECT_LT(probed.took, 900ms);
}

// A peer on the bus that owns the names a desktop owns, and answers
// KWin's scripting question as KWin does.
class DesktopOnBus {
public:
    DesktopOnBus(const std::vector<std::string>& names, bool scripting)
        : _connection(helpers::openSessionBus(5s))
    {
        if (!_connection)
            throw std::runtime_error("no bus");
        _connection->listen(
            [this, scripting](DBusMessage* message) {
                if (!scripting || !dbus_message_is_method_call(message, "org.kde.kwin.Scripting", "isScriptLoaded"))
                    return false;
                platform::dbus::Message reply(dbus_message_new_method_return(message));
                dbus_bool_t loaded = FALSE;
                dbus_message_append_args(reply.raw(), DBUS_TYPE_BOOLEAN, &loaded, DBUS_TYPE_INVALID);
                _connection->send(reply);
                return true;
            },
            [] { });
        for (const auto& name : names) {
            platform::dbus::Message call(
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName"));
            const char* raw = name.c_str();
            dbus_uint32_t flags = 0;
            dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &raw, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
            if (!helpers::callAndWait(*_connection, std::move(call), 5s))
                throw std::runtime_error("cannot own " + name);
        }
    }
    const std::string& uniqueName() const { return _connection->uniqueName(); }

private:
    std::unique_ptr<BusConnection> _connection;
};

// A shell busy elsewhere answers late, as either its compositor or the
// bus; so late that a patience of a few hundred milliseconds took the
// session for absent, and the launcher heard nothing for the whole run.
TEST_F(WaylandProbe, ASessionThatAnswersLateIsHeardAllTheSame)
{
    constexpr auto late = 1500ms;
    for (bool compositorLate : { true, false }) {
        SCOPED_TRACE(compositorLate ? "the compositor late" : "the bus late");
        helpers::TempDir scratch { "wayland-probe-late" };
        helpers::SessionBus bus({}, scratch / "bus.log");
        SessionVariables variables(scratch.path(), "wayland", bus.address());
        DesktopOnBus desktop({ "org.gnome.Shell", "org.a11y.Bus" }, false);
        helpers::PlainCompositor compositor(scratch / "wayland", false, -1, compositorLate ? late : 0ms);
        std::optional<helpers::StoppedProcess> stopped;
        if (!compositorLate)
            stopped.emplace(bus.pid(), late);
        auto probed = probe();
        ASSERT_TRUE(probed.offer);
        EXPECT_TRUE(probed.offer->compositor);
        EXPECT_TRUE(probed.offer->bus);
        EXPECT_TRUE(probed.offer->gnomeShell);
        EXPECT_TRUE(probed.offer->accessibilityBus);
        EXPECT_GE(probed.took, late - 50ms) << "it did not answer late";
    }
}

TEST_F(WaylandProbe, TheBusSaysWhichDesktopRunsInOneBatch)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool scripting;
        bool kwin;
        bool gnomeShell;
        bool accessibilityBus;
    };
    const Case cases[] = {
        { "nobody", {}, false, false, false, false },
        { "KWin", { "org.kde.KWin" }, true, true, false, false },
        // A KWin without its scripting interface is no KWin we can use.
        { "KWin without scripting", { "org.kde.KWin" }, false, false, false, false },
        // Scripting answered by someone who is not KWin.
        { "scripting only", { "org.kde.kwin.Other" }, true, false, false, false },
        { "GNOME Shell", { "org.gnome.Shell", "org.a11y.Bus" }, false, false, true, true },
        { "GNOME Shell without accessibility bus", { "org.gnome.Shell" }, false, false, true, false },
    };
    helpers::PlainCompositor compositor(runtime / "wayland");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        helpers::TempDir scratch { "wayland-probe-bus" };
        helpers::SessionBus bus({}, scratch / "bus.log");
        SessionVariables variables(runtime.path(), "wayland", bus.address());
        DesktopOnBus desktop(c.names, c.scripting);
        auto probed = probe();
        ASSERT_TRUE(probed.offer);
        ASSERT_TRUE(probed.offer->compositor);
        ASSERT_TRUE(probed.offer->bus);
        EXPECT_TRUE(probed.offer->bus->alive());
        EXPECT_EQ(probed.offer->kwin.has_value(), c.kwin);
        if (c.kwin) {
            EXPECT_EQ(probed.offer->kwin, desktop.uniqueName());
        }
        EXPECT_EQ(probed.offer->gnomeShell, c.gnomeShell);
        EXPECT_EQ(probed.offer->accessibilityBus, c.accessibilityBus);
        EXPECT_LT(probed.took, 900ms);
    }
    // One registry round trip per probe, on one connection each.
    EXPECT_EQ(compositor.clients(), static_cast<int>(std::size(cases)));
}

// The descriptor of the run loop's epoll, which libwayland once took and
// closed when WAYLAND_SOCKET named it.
int runLoopDescriptor()
{
    RunLoop::main();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == "anon_inode:[eventpoll]")
            return std::stoi(entry.path().filename());
    }
    return -1;
}

TEST(CompositorSocket, OnlyASocketHandedToUsIsTaken)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int ownPair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ownPair), 0);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
    int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int closed = ::dup(pipeEnds[0]);
    ::close(closed);
    int epoll = runLoopDescriptor();
    ASSERT_GT(epoll, 2);

    const struct {
        const char* what;
        int fd;
        bool taken;
    } cases[] = {
        { "a connected stream socket handed to us", pair[0], true },
        { "standard input", STDIN_FILENO, false },
        { "standard output", STDOUT_FILENO, false },
        { "standard error", STDERR_FILENO, false },
        { "the run loop's epoll", epoll, false },
        { "a socket of our own (close-on-exec)", ownPair[0], false },
        { "a datagram socket", datagrams[0], false },
        { "a socket connected to nobody", unconnected, false },
        { "a pipe", pipeEnds[0], false },
        { "a closed number", closed, false },
        { "a negative number", -1, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::wayland::isHandedCompositorSocket(c.fd), c.taken) << c.what;
    for (int fd : { pair[0], pair[1], ownPair[0], ownPair[1], datagrams[0], datagrams[1], unconnected, pipeEnds[0], pipeEnds[1] })
        ::close(fd);
}

// Taking the socket makes it ours: close-on-exec, and no longer named to
// the installer.
TEST(CompositorSocket, ASocketTakenIsOursAlone)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::setenv("WAYLAND_SOCKET", std::to_string(pair[0]).c_str(), 1);
    auto taken = platform::wayland::connectToCompositor();
    EXPECT_EQ(taken.get(), pair[0]);
    EXPECT_TRUE(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::getenv("WAYLAND_SOCKET"), nullptr);
    ::close(pair[1]);
}

} // namespace
