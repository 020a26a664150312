// The real launcher in Wayland sessions whose desktop does not or cannot
// answer, and with WAYLAND_SOCKET naming what is no compositor: the
// installer starts at once, with its standard streams, and the launcher
// works on and ends with it. The session's compositor and bus are the
// test's own, so that their connections can be counted.

#include "helpers/Medium.h"
#include "helpers/SessionSockets.h"
#include "helpers/TempDir.h"

#include "platform/session/SessionProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;

namespace {

// Tells how it was started, then waits for the test's word.
constexpr const char* reportingInstaller = R"(
readlink /proc/self/fd/0 > "$TRACE/stdin"
echo "installer's own error" >&2
touch "$TRACE/started"
i=0; while [ ! -e "$TRACE/release" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
)";

class DesktopChoice : public testing::Test {
protected:
    DesktopChoice() { medium.addInstaller("Jorvo/Oberlune.app", reportingInstaller); }

    // The launcher in a session of the test's own making: no X11, and only
    // what `environment` names of Wayland and the bus.
    std::unique_ptr<PipedProcess> startLauncher(std::vector<std::string> environment, std::vector<int> keepOpen = {})
    {
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.path());
        _started = std::chrono::steady_clock::now();
        return std::make_unique<PipedProcess>(medium.launcher(),
            PipedProcess::Options { .environment = environment,
                .unset = { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS" },
                .errorLog = errors(),
                .keepOpen = keepOpen });
    }

    // How long after the launcher's start its installer started; nothing
    // when it had not within `limit`.
    std::optional<std::chrono::steady_clock::duration> installerStart(std::chrono::milliseconds limit = 20s)
    {
        auto deadline = _started + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (helpers::exists(medium.mark("started")))
                return std::chrono::steady_clock::now() - _started;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    // Lets the installer end; whether the launcher then ended with 0.
    bool endsWithItsInstaller(PipedProcess& launcher)
    {
        helpers::writeFile(medium.mark("release"), "");
        return exitedWith(launcher.waitFor(20s), 0);
    }

    std::string errors() const { return medium.trace() + "/../launcher-errors"; }

    Medium medium { helpers::LauncherLayout::Bare };
    helpers::TempDir runtime { "desktop-choice" };

private:
    std::chrono::steady_clock::time_point _started;
};

// WAYLAND_SOCKET naming a standard stream, the descriptor the run loop
// gets, a file or nothing open: libwayland would take any of them, mark it
// close-on-exec and close it when the connection failed, so the installer
// lost its standard input or error, or the launcher its run loop.
TEST_F(DesktopChoice, WaylandSocketNamingNoCompositorChangesNothing)
{
    // Handed to the launcher open, but no socket.
    int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 7), 7);
    ::close(file);
    const struct {
        const char* what;
        const char* value;
    } cases[] = {
        { "standard input", "0" },
        { "standard error", "2" },
        { "the launcher's first own descriptor", "3" },
        { "a file handed to it", "7" },
        { "a closed descriptor", "9" },
        { "no number", "wayland" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(medium.mark("started"));
        std::filesystem::remove(medium.mark("release"));
        std::filesystem::remove(medium.mark("stdin"));
        auto launcher = startLauncher({ std::string("WAYLAND_SOCKET=") + c.value }, { 7 });
        ASSERT_TRUE(installerStart()) << "the installer never started";
        EXPECT_EQ(helpers::readFile(medium.mark("stdin")), "/dev/null\n");
        EXPECT_TRUE(endsWithItsInstaller(*launcher));
        EXPECT_NE(helpers::readFile(errors()).find("installer's own error"), std::string::npos) << "its standard error was lost";
        std::filesystem::remove(errors());
    }
    ::close(7);
}

// A compositor that hands its client a connected socket (WAYLAND_SOCKET)
// is served on it; the installer is not pointed at it.
TEST_F(DesktopChoice, WaylandSocketHandedToItIsTaken)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    helpers::PlainCompositor compositor("", true, pair[0]);
    // The launcher's end under a number of its own, handed across exec.
    ASSERT_EQ(::dup2(pair[1], 8), 8);
    ::close(pair[1]);
    medium.addInstaller("Jorvo/Oberlune.app", std::string("echo \"${WAYLAND_SOCKET-unset}\" > \"$TRACE/socket\"\n") + reportingInstaller);
    auto launcher = startLauncher({ "WAYLAND_SOCKET=8" }, { 8 });
    ::close(8);
    ASSERT_TRUE(installerStart());
    EXPECT_EQ(helpers::readFile(medium.mark("socket")), "unset\n");
    EXPECT_TRUE(endsWithItsInstaller(*launcher));
    EXPECT_EQ(compositor.managerBinds(), 1) << "the launcher did not serve the compositor on the socket it was handed";
}

// A socket whose accept queue is full holds a blocking connect(2) for as
// long as it stays full. Neither the compositor's nor the bus's may hold
// the installer, and the launcher goes on to serve it.
TEST_F(DesktopChoice, AFullAcceptQueueHoldsNothingUp)
{
    struct Case {
        const char* what;
        bool compositorFull;
    };
    for (auto c : { Case { "compositor", true }, Case { "session bus", false } }) {
        SCOPED_TRACE(c.what);
        helpers::TempDir scratch { "full-queue" };
        std::optional<helpers::SilentSocket> fullCompositor;
        std::optional<helpers::PlainCompositor> compositor;
        if (c.compositorFull) {
            fullCompositor.emplace(scratch / "wayland", 0);
            fullCompositor->fillQueue();
        } else {
            compositor.emplace(scratch / "wayland");
        }
        helpers::SilentSocket bus(scratch / "bus", 0);
        bus.fillQueue();
        std::filesystem::remove(medium.mark("started"));
        std::filesystem::remove(medium.mark("release"));
        auto launcher = startLauncher({ "WAYLAND_DISPLAY=" + (scratch / "wayland"), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "bus") });
        // At once, beside a wait that lasts as long as the queue is full.
        EXPECT_TRUE(installerStart(5s)) << "the installer did not start while the queue was full";
        EXPECT_TRUE(endsWithItsInstaller(*launcher));
    }
}

// A compositor and a bus that take the connection and never answer once
// held the installer three seconds: three Wayland connections and two bus
// connections, each bounded by a second.
TEST_F(DesktopChoice, TheInstallerDoesNotWaitForADesktopThatNeverAnswers)
{
    struct Case {
        const char* what;
        bool compositorAnswers;
    };
    for (auto c : { Case { "silent compositor and bus", false }, Case { "compositor without a manager, silent bus", true } }) {
        SCOPED_TRACE(c.what);
        helpers::TempDir scratch { "silent-desktop" };
        std::optional<helpers::SilentSocket> silentCompositor;
        std::optional<helpers::PlainCompositor> compositor;
        if (c.compositorAnswers)
            compositor.emplace(scratch / "wayland");
        else
            silentCompositor.emplace(scratch / "wayland");
        helpers::SilentSocket bus(scratch / "bus");
        std::filesystem::remove(medium.mark("started"));
        std::filesystem::remove(medium.mark("release"));
        auto launcher = startLauncher({ "WAYLAND_DISPLAY=" + (scratch / "wayland"), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "bus") });
        auto started = installerStart();
        ASSERT_TRUE(started);
        // Far under the second that one stalled question once cost, with
        // room for a busy machine.
        EXPECT_LT(*started, 700ms);
        EXPECT_TRUE(endsWithItsInstaller(*launcher));
    }
}

// One connection to the compositor and one to the bus, whichever backend
// serves, where each probe once opened its own.
TEST_F(DesktopChoice, OneConnectionToTheCompositorAndOneToTheBus)
{
    helpers::PlainCompositor compositor(runtime / "wayland");
    helpers::SilentSocket bus(runtime / "bus");
    auto launcher = startLauncher({ "WAYLAND_DISPLAY=wayland", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus") });
    ASSERT_TRUE(installerStart());
    // Past the probe's patience.
    std::this_thread::sleep_for(platform::session::SessionProbe::patience + 1s);
    EXPECT_TRUE(endsWithItsInstaller(*launcher));
    EXPECT_EQ(compositor.clients(), 1);
    EXPECT_EQ(bus.connections(), 1);
}

} // namespace
