// The real launcher on a medium, with a real X server and window manager:
// the installer it runs opens its windows, and the window manager reports
// whether Quillmere came to the front.

#include "helpers/DesktopScene.h"
#include "helpers/ProcFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::contextSwitches;
using helpers::PipedProcess;
using helpers::XServer;
using helpers::XTestClient;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

// A shell command running x_test_client with `arguments`; it reads the
// launcher's standard input, which the installer inherits.
std::string clientCommand(const std::vector<std::string>& arguments)
{
    std::string command = "'" SUPPORT_DIR "/x_test_client' --listed";
    for (const auto& argument : arguments)
        command.append(" '").append(argument).append("'");
    return command;
}

class X11Launcher : public helpers::DesktopScene {
protected:
    // A window of the installer's: active, and neither of the test's own.
    bool installerWindowActive()
    {
        return observer.waitUntil([&] {
            auto active = observer.activeWindow();
            return active != XCB_WINDOW_NONE && active != quill->window() && active != bystander->window();
        });
    }
};

struct DecoyCase {
    const char* name;
    std::vector<std::string> arguments;
    friend void PrintTo(const DecoyCase& c, std::ostream* out) { *out << c.name; }
};

class X11LauncherDecoys : public X11Launcher, public testing::WithParamInterface<DecoyCase> { };

TEST_P(X11LauncherDecoys, ActsOnOberluneOnly)
{
    medium.addInstaller("Vendor/Oberlune.app", clientCommand(GetParam().arguments) + "\nexec " + clientCommand(oberlune));
    auto launcher = startLauncher();
    ASSERT_TRUE(installerWindowActive());
    // Long beside the milliseconds an activation takes.
    observer.watchFor(1s);
    EXPECT_FALSE(quillmereWasActive());

    // The launcher was listening all along.
    launcher->writeLine("exit");
    EXPECT_TRUE(quillmereActive());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

INSTANTIATE_TEST_SUITE_P(Windows, X11LauncherDecoys,
    // Other names and cases are the shared suite's (DesktopSuiteTest.cpp);
    // these are what WM_CLASS alone can get wrong.
    testing::Values(DecoyCase { "NameAsInstanceOnly", { "--class", "Oberlune" } },
        DecoyCase { "NoWmClass", { "--no-class" } }),
    [](const auto& info) { return std::string(info.param.name); });

// Managers that focus the installer's new window after the launcher has
// brought Quillmere forward, as mutter does, are answered with one more
// activation; the test plays such a manager by activating the window
// itself. Only the launched application's window, and only soon after.
class X11LauncherFollowUp : public X11Launcher {
protected:
    xcb_window_t installerWindow()
    {
        xcb_window_t found = XCB_WINDOW_NONE;
        observer.waitUntil([&] {
            for (auto window : observer.clientList())
                if (window != quill->window() && window != bystander->window())
                    found = window;
            return found != XCB_WINDOW_NONE;
        });
        return found;
    }

    // Activates `window` as the user would and tells whether Quillmere came
    // back within a second after. The window's turn may be over before the
    // value is read: that the manager set it is what counts.
    bool quillmereReturnsAfterActivating(xcb_window_t window)
    {
        auto before = observer.activeChanges();
        observer.activate(window);
        EXPECT_TRUE(observer.waitUntil([&] { return observer.activeChanges() > before; }));
        observer.clearActiveHistory();
        observer.watchFor(1s);
        return quillmereWasActive();
    }

    // The installer's window says no user acted on it (a user time of 0),
    // so openbox does not focus it by itself: otherwise it might, a moment
    // after the launcher's activation, and use the follow-up up before the
    // test.
    void SetUp() override
    {
        X11Launcher::SetUp();
        auto arguments = oberlune;
        arguments.insert(arguments.end(), { "--user-time", "0" });
        medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand(arguments));
        launcher = startLauncher();
        ASSERT_TRUE(quillmereActive());
        installer = installerWindow();
        ASSERT_NE(installer, XCB_WINDOW_NONE);
    }

    void TearDown() override
    {
        launcher->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
    }

    std::unique_ptr<PipedProcess> launcher;
    xcb_window_t installer = XCB_WINDOW_NONE;
};

TEST_F(X11LauncherFollowUp, BringsQuillmereBackWhenTheNewWindowTakesTheFront)
{
    EXPECT_TRUE(quillmereReturnsAfterActivating(installer));
    EXPECT_TRUE(quillmereActive());
}

TEST_F(X11LauncherFollowUp, BringsQuillmereBackOnlyOnce)
{
    ASSERT_TRUE(quillmereReturnsAfterActivating(installer));
    ASSERT_TRUE(quillmereActive());
    EXPECT_FALSE(quillmereReturnsAfterActivating(installer));
}

TEST_F(X11LauncherFollowUp, LeavesAnotherApplicationThatTakesTheFront)
{
    EXPECT_FALSE(quillmereReturnsAfterActivating(bystander->window()));
}

TEST_F(X11LauncherFollowUp, LeavesTheNewWindowInFrontWhenTheUserPicksItLater)
{
    // Well past the second within which managers take the front back.
    observer.watchFor(1500ms);
    EXPECT_FALSE(quillmereReturnsAfterActivating(installer));
}

TEST_F(X11Launcher, ActsWhileIdleAfterFindingNoInstaller)
{
    auto launcher = startLauncher();
    // Only once asleep is it sure to be listening.
    ASSERT_TRUE(waitUntilAsleep(launcher->pid(), 100ms));

    XTestClient installer(server, oberlune);
    EXPECT_TRUE(quillmereActive());
    EXPECT_TRUE(launcher->isRunning());

    // No timers, no polling: once the desktop is still, so is the launcher.
    observer.watchFor(300ms);
    auto before = contextSwitches(launcher->pid());
    observer.watchFor(1s);
    EXPECT_EQ(contextSwitches(launcher->pid()), before);
}

// Under a manager the launcher listens to the root's properties, not to
// every change of its children: menus, tooltips and the frames the manager
// moves come and go without waking it.
TEST_F(X11Launcher, SleepsWhileAMenuMoves)
{
    auto launcher = startLauncher();
    ASSERT_TRUE(waitUntilAsleep(launcher->pid()));
    XTestClient menu(server, { "--class", classArgument("menu", "Menu"), "--override-redirect" });
    ASSERT_TRUE(waitUntilAsleep(launcher->pid()));

    auto before = contextSwitches(launcher->pid());
    ASSERT_TRUE(menu.move(500));
    observer.watchFor(300ms);
    // Woken for each move it was several hundred times.
    EXPECT_LT(contextSwitches(launcher->pid()) - before, 20);
}

} // namespace

namespace {

// The measuring program stays in working order: a few launches, timed.
TEST(X11Latency, TimesActivationsAfterLaunches)
{
    XServer server;
    PipedProcess::Options options;
    options.arguments = { LAUNCHER_BINARY, "5" };
    options.environment = { server.displayVariable() };
    options.pipeOutput = true;
    PipedProcess measuring(std::string(SUPPORT_DIR) + "/activation_latency", options);
    auto report = measuring.readLine(60s);
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("over 5 launches (ms): median"), std::string::npos) << *report;
    EXPECT_TRUE(helpers::exitedWith(measuring.waitFor(soon), 0));
}

// Started without standard error on a desktop: the connection to the X
// server briefly points descriptor 2 at /dev/null and back, which must
// give the installer nothing of the launcher's there.
TEST_F(X11Launcher, GivesTheInstallerNothingOfItsOwnWhenStartedWithoutStandardError)
{
    medium.addInstallerProgram("Oberlune.app", "report_fds");
    auto report = medium.mark("report");
    PipedProcess launcher("/bin/sh",
        { .arguments = { "-c", "exec \"$0\" 2>&-", medium.launcher() },
            .environment = { "DISPLAY=" + server.display(), "REPORT_TO=" + report } });
    EXPECT_TRUE(helpers::exitedWith(launcher.waitFor(soon), 0));
    auto lines = helpers::readFile(report);
    EXPECT_NE(lines.find("fd 2 /dev/null\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("eventpoll"), std::string::npos) << lines;
}

} // namespace
