// The real launcher on a medium, in real Wayland sessions (sway, phoc and
// KWin) as their user: real GTK3 applications, an Oberlune window opened
// by the launcher's own installer, and the compositor telling which
// toplevel has the focus.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/TempDir.h"
#include "helpers/WaylandCompositor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using helpers::PipedProcess;
using helpers::WaylandCompositor;

namespace {

constexpr auto soon = 30s; // only has to beat a hang
const std::string quillmereId = "com.jorvo.Quillmere";
const std::string bystanderId = "Bystander";

class WaylandLauncher : public testing::TestWithParam<WaylandCompositor::Kind> {
protected:
    void SetUp() override
    {
        compositor = std::make_unique<WaylandCompositor>(GetParam());
        compositor->admit(medium.root(), { medium.trace() });
        gtkWindow = compositor->share(std::string(SUPPORT_DIR) + "/gtk_window.py");
        quill = showWindow(quillmereId, { "--application-id", quillmereId });
        bystander = showWindow(bystanderId);
        focusBystander();
    }

    // A shell command that shows a GTK3 window named `name` until a line
    // "exit" comes on the launcher's standard input, which the installer
    // inherits.
    std::string windowCommand(const std::string& name) const
    {
        std::string command = "'";
        command.append(gtkWindow).append("' '").append(name).append("' >/dev/null");
        return command;
    }

    // A GTK3 application of the test's own, once GTK has shown its window
    // (a little before the compositor lists it).
    std::unique_ptr<PipedProcess> startWindow(const std::string& name, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments { name };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto window = compositor->start(gtkWindow, { .arguments = arguments, .pipeInput = true, .pipeOutput = true });
        if (window->readLine(soon) != "shown")
            throw std::runtime_error("the window " + name + " did not show");
        return window;
    }

    // The same, once the compositor lists the window: a new window takes
    // the focus in both compositors.
    std::unique_ptr<PipedProcess> showWindow(const std::string& name, std::vector<std::string> extra = {})
    {
        auto window = startWindow(name, extra);
        if (!compositor->waitUntilActive(name))
            throw std::runtime_error("the compositor did not list the window " + name);
        return window;
    }

    void focusBystander() { ASSERT_TRUE(compositor->activate(bystanderId)); }

    std::unique_ptr<PipedProcess> startLauncher(std::vector<std::string> environment = {})
    {
        return compositor->start(medium.launcher(), { .environment = environment, .pipeInput = true });
    }

    // Over a second, long beside the milliseconds an activation takes,
    // Quillmere never has the focus.
    bool quillmereStaysBehind()
    {
        auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until) {
            if (compositor->activeAppId() == quillmereId)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    helpers::Medium medium { helpers::LauncherLayout::Bare };
    std::unique_ptr<WaylandCompositor> compositor;
    // gtk_window.py, where the session's user may run it.
    std::string gtkWindow;
    std::unique_ptr<PipedProcess> quill;
    std::unique_ptr<PipedProcess> bystander;
};

TEST_P(WaylandLauncher, TakesToplevelsOpenBeforeItAsRunning)
{
    auto early = showWindow("Oberlune");
    focusBystander();
    // No installer: the launcher stays, listening.
    auto launcher = startLauncher();
    // Connected, and so listening, once it holds a socket.
    ASSERT_TRUE(std::invoke([&] {
        for (int i = 0; i < 400; ++i) {
            if (helpers::holdsSocket(launcher->pid()))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }));
    EXPECT_TRUE(quillmereStaysBehind()) << "an Oberlune already open is no launch";

    // A new toplevel takes the focus; Quillmere would come after it.
    auto second = showWindow("Oberlune");
    EXPECT_TRUE(quillmereStaysBehind()) << "a second toplevel of an open Oberlune is no launch";

    early->writeLine("exit");
    second->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(early->waitFor(soon), 0));
    EXPECT_TRUE(helpers::exitedWith(second->waitFor(soon), 0));
    auto again = startWindow("Oberlune");
    EXPECT_TRUE(compositor->waitUntilActive(quillmereId)) << "once all had closed, a new one is a launch";
    EXPECT_TRUE(launcher->isRunning());

    // No timers, no polling: once the desktop is still, so is the launcher.
    std::this_thread::sleep_for(300ms);
    auto before = helpers::contextSwitches(launcher->pid());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(helpers::contextSwitches(launcher->pid()), before);
}

// Connecting to DISPLAY alone would have the compositor start its XWayland,
// which then outlives the launcher.
TEST_P(WaylandLauncher, StartsNoXWayland)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(compositor->waitUntilActive(quillmereId)) << "a launch, and Quillmere brought forward";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
    // DISPLAY named the compositor's XWayland all along.
    EXPECT_FALSE(compositor->startedXWayland());
}

// What the wlroots protocol makes our own task: it tells no processes, so
// each toplevel of Quillmere stands for itself, and the launcher keeps the
// order in which they had the focus itself.
class WlrootsLauncher : public WaylandLauncher { };

TEST_P(WlrootsLauncher, BringsTheMostRecentlyActiveOfTwoQuillmereWindows)
{
    // Without an application id of its own: a second Gtk.Application
    // with the id would hand over to the first and end.
    const std::string second = "Quillmere 2";
    auto other = showWindow(quillmereId, { "--title", second });
    focusBystander();
    medium.addInstaller("Vendor/Oberlune.app",
        "touch \"$TRACE/started\"\nread line\n" + windowCommand("Oberlune") + "\nexec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    ASSERT_TRUE(helpers::waitUntilSettled(launcher->pid()));

    // While it watches, the user goes from one to the other, then away.
    ASSERT_TRUE(compositor->activateTitle(second));
    ASSERT_TRUE(compositor->activateTitle(quillmereId));
    focusBystander();
    launcher->writeLine("go");
    ASSERT_TRUE(compositor->waitUntilActive(quillmereId));
    EXPECT_EQ(compositor->frontTitle(), quillmereId) << "the one the user had last, listed first";

    ASSERT_TRUE(compositor->activateTitle(second));
    focusBystander();
    launcher->writeLine("exit");
    ASSERT_TRUE(compositor->waitUntilActive(quillmereId));
    EXPECT_EQ(compositor->frontTitle(), second) << "the one the user had last, listed second";

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// KWin keeps a script loaded until someone unloads it, and its reports
// would go on reaching for a launcher that has gone.
class KWinLauncher : public WaylandLauncher { };

TEST_P(KWinLauncher, LeavesNoScriptLoadedWhenItEnds)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(compositor->waitUntilActive(quillmereId));
    EXPECT_GE(compositor->loadedKWinScripts().value_or(0), 1) << "the launcher's watching script";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
    // KWin lets go of an unloaded script's object a moment later.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (compositor->loadedKWinScripts() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(compositor->loadedKWinScripts(), 0);
}

// KWin tells its scripts of the windows of its XWayland as of its own: an
// X11 Quillmere (a Gtk.Application, whose id KWin takes for the window's
// desktop file name) comes to the front on a Wayland Oberlune's launch.
TEST(KWinXWayland, BringsAnX11QuillmereToTheFront)
{
    WaylandCompositor kwin(WaylandCompositor::Kind::KWin, true);
    helpers::Medium medium { helpers::LauncherLayout::Bare };
    kwin.admit(medium.root(), { medium.trace() });
    auto gtkWindow = kwin.share(std::string(SUPPORT_DIR) + "/gtk_window.py");
    auto quill = kwin.start(gtkWindow,
        { .arguments = { quillmereId, "--application-id", quillmereId }, .environment = { "GDK_BACKEND=x11" }, .pipeInput = true, .pipeOutput = true });
    ASSERT_EQ(quill->readLine(soon), "shown");
    ASSERT_TRUE(kwin.waitUntilActive(quillmereId));
    auto bystander = kwin.start(gtkWindow, { .arguments = { bystanderId }, .pipeInput = true, .pipeOutput = true });
    ASSERT_EQ(bystander->readLine(soon), "shown");
    ASSERT_TRUE(kwin.activate(bystanderId));

    medium.addInstaller("Vendor/Oberlune.app", "exec '" + gtkWindow + "' Oberlune >/dev/null");
    auto launcher = kwin.start(medium.launcher(), { .pipeInput = true });
    EXPECT_TRUE(kwin.waitUntilActive(quillmereId));
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// The measuring program stays in working order: a few launches, timed.
TEST(WaylandLatency, TimesActivationsAfterLaunchesOnSway)
{
    WaylandCompositor compositor(WaylandCompositor::Kind::Sway);
    helpers::TempDir scratch("wayland-latency");
    auto launcher = scratch / "launcher";
    std::filesystem::copy_file(LAUNCHER_BINARY, launcher);
    compositor.admit(launcher);
    compositor.share(std::string(SUPPORT_DIR) + "/gtk_window.py"); // which the program finds beside itself
    auto measuring = compositor.start(compositor.share(std::string(SUPPORT_DIR) + "/wayland_activation_latency"),
        { .arguments = { launcher, "3" }, .pipeOutput = true });
    auto report = measuring->readLine(60s);
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("over 3 launches (ms): median"), std::string::npos) << *report;
    EXPECT_TRUE(helpers::exitedWith(measuring->waitFor(soon), 0));
}

std::string compositorName(const testing::TestParamInfo<WaylandCompositor::Kind>& info)
{
    return WaylandCompositor::name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandLauncher,
    testing::Values(WaylandCompositor::Kind::Sway, WaylandCompositor::Kind::Phoc, WaylandCompositor::Kind::KWin), compositorName);
INSTANTIATE_TEST_SUITE_P(Compositors, WlrootsLauncher, testing::Values(WaylandCompositor::Kind::Sway, WaylandCompositor::Kind::Phoc), compositorName);
INSTANTIATE_TEST_SUITE_P(Compositors, KWinLauncher, testing::Values(WaylandCompositor::Kind::KWin), compositorName);

} // namespace
