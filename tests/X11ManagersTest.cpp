// The real launcher with a real GTK Quillmere on the window managers of the
// major desktops and a few more, each on its own X server. Whether
// Quillmere is in front is what the manager itself says: its
// _NET_ACTIVE_WINDOW and where the server has the input focus, read again
// and again while the installer's window is new, not only at the end.

#include "helpers/GtkQuillmere.h"
#include "helpers/Medium.h"
#include "helpers/Watchdog.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::WindowManager;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto soon = 20s; // only has to beat a hang
// Quillmere must hold the front for `holdFor` without a break, to no
// sooner than `holdUntil` after the installer's window appeared: a manager
// that hands the focus to the new window does so within milliseconds, and
// keeps it there while it is open. On a crowded machine the launcher's
// answer may come later than the second and a half that normally leaves
// (an X server busy compositing for mutter answered it 1.7 s after): no
// fault, so the hold may end up to `lateBy` later.
constexpr auto holdFor = 500ms;
constexpr auto holdUntil = 2000ms;
constexpr auto lateBy = 10s;
constexpr std::uint32_t allDesktops = 0xffffffff;

std::string clientCommand(const std::string& className)
{
    return "'" SUPPORT_DIR "/x_test_client' --listed --class '" + classArgument("oberlune", className) + "'";
}

struct Appearance {
    xcb_window_t window = XCB_WINDOW_NONE;
    Clock::time_point at;
};

class X11Managers : public testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override { focusBystander(); }

    const helpers::ManagerRecipe& recipe() const { return helpers::recipeFor(GetParam()); }

    void focusBystander()
    {
        observer.activate(bystander.window());
        ASSERT_TRUE(observer.waitUntil([&] { return observer.activeWindow() == bystander.window(); }));
        observer.clearActiveHistory();
    }

    std::unique_ptr<helpers::PipedProcess> startLauncher()
    {
        noteListed();
        helpers::PipedProcess::Options options;
        options.environment = server.sessionVariables();
        options.pipeInput = true;
        return std::make_unique<helpers::PipedProcess>(medium.launcher(), options);
    }

    // Takes note of the windows listed now, before whatever is to bring a
    // new one: read after it, the list may already hold the new window,
    // which would then never count as new.
    void noteListed() { listed = observer.clientList(); }

    // The next window listed that was not listed when last noted, or was
    // one of the `gone` windows: their ids may come back on new ones.
    Appearance waitForNewWindow(const std::vector<xcb_window_t>& gone = {})
    {
        auto before = listed;
        std::erase_if(before, [&](xcb_window_t w) { return std::find(gone.begin(), gone.end(), w) != gone.end(); });
        Appearance seen;
        observer.waitUntil([&] {
            for (auto window : observer.clientList())
                if (std::find(before.begin(), before.end(), window) == before.end()) {
                    seen = { window, Clock::now() };
                    return true;
                }
            return false;
        });
        noteListed();
        return seen;
    }

    // As the manager has it: active, holding the input focus, shown, on the
    // desktop the user sees.
    bool inFront(xcb_window_t window)
    {
        if (observer.activeWindow() != window || observer.focusedClient() != window || observer.isMinimised(window))
            return false;
        auto current = observer.currentDesktop();
        auto desktop = observer.desktopOf(window);
        return !current || !desktop || *desktop == *current || *desktop == allDesktops;
    }

    std::string nameOf(xcb_window_t window, xcb_window_t installer)
    {
        if (window == XCB_WINDOW_NONE)
            return "none";
        for (std::size_t i = 0; i < quillWindows; ++i)
            if (window == quill.window(i))
                return "Quillmere " + std::to_string(i);
        if (window == bystander.window())
            return "bystander";
        if (window == installer)
            return "installer";
        return std::to_string(window);
    }

    // Follows the front from the installer's window appearing until
    // `window` has held it for `holdFor`, to `holdUntil` at the soonest;
    // fails the test unless it does within `lateBy` more. Reports when it
    // last came to the front: the settle time.
    void expectFrontHolds(xcb_window_t window, const Appearance& installer) { expectFrontHolds(std::vector { window }, installer); }
    // The same for whichever of `windows` comes forward.
    void expectFrontHolds(const std::vector<xcb_window_t>& windows, const Appearance& installer)
    {
        ASSERT_NE(installer.window, XCB_WINDOW_NONE) << "no installer window appeared";
        std::optional<bool> wasInFront;
        bool held = false;
        Clock::time_point cameAt;
        std::string seen;
        std::ostringstream story;
        observer.waitUntil([&] {
            auto now = Clock::now();
            bool front = std::any_of(windows.begin(), windows.end(), [&](xcb_window_t w) { return inFront(w); });
            if (front && wasInFront != true)
                cameAt = now;
            wasInFront = front;
            auto state = "active " + nameOf(observer.activeWindow(), installer.window) + ", focus "
                + nameOf(observer.focusedClient(), installer.window) + (front ? " (in front)" : "");
            if (state != seen)
                story << "\n  " << std::chrono::duration_cast<std::chrono::milliseconds>(now - installer.at).count() << " ms: " << state;
            seen = state;
            held = front && now - cameAt >= holdFor && now >= installer.at + holdUntil;
            return held;
        }, holdUntil + lateBy);
        const bool lost = !held;
        EXPECT_FALSE(lost) << recipe().name << ": Quillmere does not stay in front:" << story.str() << "\nThe manager's log ends:\n"
                           << logTail();
        if (!lost)
            std::cout << recipe().name << ": in front to stay "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(cameAt - installer.at).count()
                      << " ms after the installer's window appeared\n";
    }

    std::string logTail()
    {
        auto log = server.managerLog();
        return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
    }

    helpers::Watchdog watchdog { 180 };
    helpers::XServer server { GetParam() };
    helpers::XObserver observer { server.display() };
    std::vector<xcb_window_t> listed;
    helpers::Medium medium { helpers::LauncherLayout::Bare };
    helpers::GtkQuillmere quill { server, observer };
    helpers::XTestClient bystander { server, { "--class", classArgument("by", "Bystander") } };
    std::size_t quillWindows = 1;
};

TEST_P(X11Managers, BringsQuillmereToTheFrontToStay)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    expectFrontHolds(quill.window(), waitForNewWindow());

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0)) << "the launcher ends with its installer";
}

// A Tk installer opens its dialog a moment after its main window; Tk tells
// no process, and the dialog is transient for the main window. Managers
// that give the dialog the front (xfwm4, i3, and fluxbox and awesome, which
// give it each new window) are answered as for any window of the
// application just launched, each window once: whether its main window took
// the front before the manager had the launcher's request or after, as it
// may on a busy machine.
class X11ManagersWithDialogs : public X11Managers { };

TEST_P(X11ManagersWithDialogs, BringsQuillmereBackFromATkInstallersDialog)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec wish '" SUPPORT_DIR "/tk_installer.tcl' -name oberlune");
    auto launcher = startLauncher();
    ASSERT_NE(waitForNewWindow().window, XCB_WINDOW_NONE);
    expectFrontHolds(quill.window(), waitForNewWindow());

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0)) << "the launcher ends with its installer";
}

TEST_P(X11Managers, BringsQuillmereOverFromAnotherDesktop)
{
    auto window = quill.window();
    if (recipe().makesDesktopsOnDemand) {
        auto moved = helpers::runToEnd("/usr/bin/i3-msg",
            { .arguments = { "[id=\"" + std::to_string(window) + "\"] move container to workspace number 2" },
                .environment = { server.displayVariable() } });
        ASSERT_TRUE(helpers::exitedWith(moved.status, 0));
    } else {
        observer.moveToDesktop(window, 1);
    }
    ASSERT_TRUE(observer.waitUntil([&] {
        auto desktop = observer.desktopOf(window);
        return desktop && desktop != observer.currentDesktop() && *desktop != allDesktops;
    })) << "Quillmere did not move to another desktop";
    focusBystander();

    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    expectFrontHolds(window, waitForNewWindow());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(X11Managers, RestoresAMinimisedQuillmere)
{
    quill.iconify(0);
    if (!recipe().cannotMinimise) {
        ASSERT_TRUE(observer.waitUntil([&] { return observer.isMinimised(quill.window()); })) << "Quillmere was not minimised";
    }
    focusBystander();

    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    expectFrontHolds(quill.window(), waitForNewWindow());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(X11Managers, BringsQuillmereForwardOnEveryLaunch)
{
    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    expectFrontHolds(quill.window(), waitForNewWindow());

    focusBystander();
    // The installer's only window goes and another comes: a new launch.
    noteListed();
    launcher->writeLine("close 0");
    launcher->writeLine("open");
    expectFrontHolds(quill.window(), waitForNewWindow());

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(X11Managers, LeavesTheFocusAloneForAnotherName)
{
    medium.addInstaller("Vendor/Oberlune.app", clientCommand("Oberlune Setup") + "\nexec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    auto decoy = waitForNewWindow();
    ASSERT_NE(decoy.window, XCB_WINDOW_NONE);
    observer.watchFor(std::chrono::duration_cast<std::chrono::milliseconds>(holdUntil));
    const auto& history = observer.activeHistory();
    EXPECT_EQ(std::find(history.begin(), history.end(), quill.window()), history.end())
        << recipe().name << ": Quillmere was activated for an application of another name";
    EXPECT_NE(observer.focusedClient(), quill.window());

    // The launcher was listening all along.
    observer.followDestruction(decoy.window);
    launcher->writeLine("exit");
    ASSERT_TRUE(observer.waitUntilDestroyed(decoy.window));
    expectFrontHolds(quill.window(), waitForNewWindow({ decoy.window }));
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// The window the user raised last is the one that comes forward, whatever
// order the manager's lists keep. Tiled side by side, neither is above the
// other.
TEST_P(X11Managers, BringsTheTopmostOfTwoQuillmereWindows)
{

    quill.open();
    quillWindows = 2;
    for (auto index : { 1, 0 }) {
        observer.activate(quill.window(index));
        ASSERT_TRUE(observer.waitUntil([&] { return observer.activeWindow() == quill.window(index); }));
    }
    focusBystander();

    medium.addInstaller("Vendor/Oberlune.app", "exec " + clientCommand("Oberlune"));
    auto launcher = startLauncher();
    if (recipe().tiles)
        expectFrontHolds({ quill.window(0), quill.window(1) }, waitForNewWindow());
    else
        expectFrontHolds({ quill.window(0) }, waitForNewWindow());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

INSTANTIATE_TEST_SUITE_P(Managers, X11Managers, testing::ValuesIn(helpers::allWindowManagers()),
    [](const auto& info) { return helpers::recipeFor(info.param).name; });
INSTANTIATE_TEST_SUITE_P(Managers, X11ManagersWithDialogs, testing::ValuesIn(helpers::allWindowManagers()),
    [](const auto& info) { return helpers::recipeFor(info.param).name; });

} // namespace
