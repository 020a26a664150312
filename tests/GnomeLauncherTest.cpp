// The real launcher on a medium in a real GNOME Shell Wayland session
// (gnome-shell --headless) as its user: real GTK3 applications, an Oberlune
// opened by the launcher's own installer, and the shell's own word on which
// window has the focus. GNOME lets no ordinary client raise another's
// window: the launcher asks Quillmere itself to come forward, and what
// the shell makes of that is the shell's.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/WaylandCompositor.h"

#include <gtest/gtest.h>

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
// The launcher listens before it starts its installer: once this installer
// has left its mark, launches reach the launcher. It then waits for a line.
const std::string startedThenWaits = "touch \"$TRACE/started\"\nread line\n";

class GnomeLauncher : public testing::Test {
protected:
    void SetUp() override
    {
        shell.admit(medium.root(), { medium.trace() });
        gtkWindow = shell.share(std::string(SUPPORT_DIR) + "/gtk_window.py");
    }

    // A Gtk.Application that owns `quillmereId` on the session bus and
    // presents its window again when activated, on Wayland or on the
    // shell's XWayland.
    void startQuillmere(std::vector<std::string> environment = {})
    {
        quill = shell.start(gtkWindow,
            { .arguments = { quillmereId, "--application-id", quillmereId, "--title", "Quillmere" },
                .environment = environment,
                .pipeInput = true,
                .pipeOutput = true });
        ASSERT_EQ(quill->readLine(soon), "shown");
        ASSERT_TRUE(shell.waitUntilActive(quillmereId));
        bystander = showWindow(bystanderId);
    }

    std::unique_ptr<PipedProcess> showWindow(const std::string& name)
    {
        auto window = shell.start(gtkWindow, { .arguments = { name }, .pipeInput = true, .pipeOutput = true });
        if (window->readLine(soon) != "shown" || !shell.waitUntilActive(name))
            throw std::runtime_error("the window " + name + " did not show");
        return window;
    }

    // A shell command that shows a GTK3 window named `name` until a line
    // "exit" comes on the launcher's standard input, which the installer
    // inherits.
    std::string windowCommand(const std::string& name, const std::string& options = "") const
    {
        return "'" + gtkWindow + "' '" + name + "' " + options + " >/dev/null";
    }

    std::unique_ptr<PipedProcess> startLauncher(std::vector<std::string> environment = {})
    {
        return shell.start(medium.launcher(), { .environment = environment, .pipeInput = true });
    }

    // Quillmere says when it is asked to come forward (and again "shown"
    // when GTK maps its window anew to present it).
    bool quillmereAsked(std::chrono::milliseconds limit = soon)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            auto line = quill->readLine(left);
            if (!line)
                return false;
            if (*line == "activated")
                return true;
        }
    }
    bool quillmereLeftAlone() { return !quillmereAsked(1s); }

    helpers::Medium medium { helpers::LauncherLayout::Bare };
    WaylandCompositor shell { WaylandCompositor::Kind::Gnome };
    std::string gtkWindow;
    std::unique_ptr<PipedProcess> quill;
    std::unique_ptr<PipedProcess> bystander;
};

// Every launch asks it again (DesktopSuiteTest.cpp); what GNOME makes of
// the request is told here.
TEST_F(GnomeLauncher, AsksQuillmereForwardAndTheShellKeepsItsFront)
{
    startQuillmere();
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    // The application registers for accessibility as its window maps,
    // a moment before the shell gives that window the focus, which the
    // shell then keeps there: it shows Quillmere no more readily than any
    // other window asking.
    ASSERT_TRUE(quillmereAsked()) << "the first Oberlune";
    EXPECT_TRUE(shell.waitUntilActive("Oberlune"));
    EXPECT_TRUE(quillmereLeftAlone()) << "once for one launch";
    EXPECT_EQ(shell.activeAppId(), "Oberlune");
    EXPECT_EQ(shell.evalInShell("global.display.list_all_windows().filter(w => w.get_gtk_application_id() == \"" + quillmereId
                  + "\").length"),
        "1")
        << "Quillmere opened no other window";

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Under XWayland the shell raises a window that asks with the right to,
// ahead of the active one. (An Oberlune window that the shell focuses
// after the request takes the front back: it registers a moment before it
// is focused, and no ordinary client hears of that focus. This Oberlune
// is an X11 window that does not want the focus when it maps, which the
// shell heeds; a Wayland window has no way to say so.)
TEST_F(GnomeLauncher, BringsAnX11QuillmereAheadOfTheActiveWindow)
{
    startQuillmere({ "GDK_BACKEND=x11" });
    medium.addInstaller("Vendor/Oberlune.app", "GDK_BACKEND=x11 exec " + windowCommand("Oberlune", "--no-focus-on-map"));
    auto launcher = startLauncher();
    ASSERT_TRUE(quillmereAsked());
    EXPECT_TRUE(shell.waitUntilActive(quillmereId));
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_F(GnomeLauncher, TakesApplicationsOpenBeforeItAsRunning)
{
    startQuillmere();
    auto early = showWindow("Oberlune");
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits + "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    EXPECT_TRUE(quillmereLeftAlone()) << "an Oberlune already open is no launch";
    launcher->writeLine("go");
    EXPECT_TRUE(quillmereAsked()) << "a new one is";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Any peer on the accessibility bus may send a signal to the launcher
// alone, which no match rule stops.
TEST_F(GnomeLauncher, TakesTheRegistrysWordAloneForALaunch)
{
    startQuillmere();
    auto early = showWindow("Oberlune");
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits);
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    auto forger = shell.start(shell.share(std::string(SUPPORT_DIR) + "/forge_registration.py"),
        { .arguments = { std::to_string(launcher->pid()), std::to_string(early->pid()) }, .pipeOutput = true });
    ASSERT_EQ(forger->readLine(soon), "sent");
    EXPECT_TRUE(quillmereLeftAlone()) << "an Oberlune that the registry did not announce";
    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

} // namespace
