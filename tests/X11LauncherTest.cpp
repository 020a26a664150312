// The real launcher on a medium, with a real X server and window manager:
// the installer it runs opens its windows, and the window manager reports
// whether Quillmere came to the front.

#include "helpers/DesktopScene.h"
#include "helpers/HeldDisplay.h"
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

// The installer's window is listed before it is named, as many toolkits
// do it: its launch is the moment its class comes.
TEST_F(X11Launcher, BringsQuillmereToTheFrontWhenTheInstallersWindowIsNamedLate)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand({ "--no-class" }));
    auto launcher = startLauncher();
    ASSERT_TRUE(installerWindowActive());
    observer.watchFor(300ms);
    ASSERT_FALSE(quillmereWasActive());

    launcher->writeLine("class 0 " + classArgument("oberlune", "Oberlune"));
    EXPECT_TRUE(quillmereActive());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// The installer starts before the launcher has looked at the desktop, and
// may map its first window before: at the first look the windows of the
// launcher's own processes are launches, and every other window there is a
// running application. The display holds the launcher's connections until
// the test lets them go; the installer speaks to the server directly.
struct FirstLookCase {
    const char* name;
    // Whether the Oberlune window is the installer's, or another
    // program's that was up before the launcher.
    bool installers;
    friend void PrintTo(const FirstLookCase& c, std::ostream* out) { *out << c.name; }
};

class X11LauncherFirstLook : public X11Launcher, public testing::WithParamInterface<FirstLookCase> { };

TEST_P(X11LauncherFirstLook, TakesOnlyItsOwnProcessesWindowsForLaunches)
{
    helpers::HeldDisplay held(server);
    std::unique_ptr<XTestClient> earlier;
    if (GetParam().installers)
        medium.addInstaller("Vendor/Oberlune.app", "DISPLAY=" + server.display() + " exec " + clientCommand(oberlune));
    else {
        earlier = std::make_unique<XTestClient>(server, oberlune);
        medium.addInstaller("Vendor/Oberlune.app", "touch \"$TRACE/started\"\nread line\n");
    }
    PipedProcess::Options options;
    options.environment = { "DISPLAY=" + held.display() };
    options.pipeInput = true;
    PipedProcess launcher(medium.launcher(), options);
    if (GetParam().installers)
        ASSERT_TRUE(installerWindowActive());
    else
        ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    ASSERT_FALSE(quillmereWasActive());

    held.release();
    if (GetParam().installers) {
        EXPECT_TRUE(quillmereActive()) << "the installer's window, up before the first look, is its launch";
    } else {
        // Long beside the milliseconds the join and an activation take.
        observer.watchFor(1500ms);
        EXPECT_FALSE(quillmereWasActive()) << "a window up before the launcher is no launch";
    }
    launcher.writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher.waitFor(soon), 0));
}

INSTANTIATE_TEST_SUITE_P(Windows, X11LauncherFirstLook,
    testing::Values(FirstLookCase { "TheInstallers", true }, FirstLookCase { "AnotherProgramsUpBefore", false }),
    [](const auto& info) { return std::string(info.param.name); });

// Installers as real toolkits make them: an xterm named by -class, and Tk,
// whose dialog, transient for its main window and telling no process,
// comes a moment later and is no launch of its own. (Managers that give
// the dialog the front are in X11ManagersTest.)
struct RealInstallerCase {
    const char* name;
    std::string script;
    // Windows it lists in all.
    std::size_t windows;
    friend void PrintTo(const RealInstallerCase& c, std::ostream* out) { *out << c.name; }
};

class X11LauncherRealInstallers : public X11Launcher, public testing::WithParamInterface<RealInstallerCase> { };

TEST_P(X11LauncherRealInstallers, BringQuillmereToTheFront)
{
    const auto before = observer.clientList().size();
    medium.addInstaller("Vendor/Oberlune.app", GetParam().script);
    auto launcher = startLauncher();
    ASSERT_TRUE(observer.waitUntil([&] { return observer.clientList().size() == before + GetParam().windows; }));
    EXPECT_TRUE(quillmereActive());
    observer.watchFor(1500ms);
    EXPECT_EQ(observer.activeWindow(), quill->window()) << "Quillmere did not keep the front";

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11LauncherRealInstallers,
    testing::Values(RealInstallerCase { "XtermWithClass", "xterm -class Oberlune -e sleep 600 &\nread line\nkill $!\n", 1 },
        RealInstallerCase { "TkWithATransientDialog", "exec wish '" SUPPORT_DIR "/tk_installer.tcl' -name oberlune\n", 2 },
        // Qt wants a runtime folder of the user's, and makes one in /tmp
        // without it: one in the medium goes with the test.
        RealInstallerCase { "Qt5",
            "runtime=\"$(dirname \"$0\")/runtime\" && mkdir -m 700 \"$runtime\"\n"
            "XDG_RUNTIME_DIR=\"$runtime\" exec /usr/bin/python3 '" SUPPORT_DIR "/qt_window.py' Oberlune >/dev/null\n",
            1 },
        // GTK 4 maps a window of its own (its clipboard's) that no manager
        // lists, so one window comes.
        RealInstallerCase { "Gtk4Application", "exec /usr/bin/python3 '" SUPPORT_DIR "/gtk4_window.py' Oberlune >/dev/null\n", 1 }),
    [](const auto& info) { return std::string(info.param.name); });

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

// The property changes of a window are heard only while its class is
// awaited: once it has one, a client that keeps changing its properties
// does not wake the launcher.
TEST_F(X11Launcher, SleepsWhileANamedWindowChangesItsProperties)
{
    auto launcher = startLauncher();
    ASSERT_TRUE(waitUntilAsleep(launcher->pid()));
    XTestClient late(server, { "--no-class" });
    late.setClass(0, classArgument("late", "Late"));
    ASSERT_TRUE(waitUntilAsleep(launcher->pid()));

    auto before = contextSwitches(launcher->pid());
    for (int i = 0; i < 300; ++i)
        late.setClass(0, classArgument("late", "Late" + std::to_string(i)));
    ASSERT_TRUE(late.move(1)) << "the client did not get through its changes";
    observer.watchFor(300ms);
    // Woken for each change it was hundreds of times.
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
