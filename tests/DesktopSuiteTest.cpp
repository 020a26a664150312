// The promises every desktop shares, held by the real launcher on a medium
// on each desktop the tests run (X11 under several window managers, sway,
// phoc, KWin and GNOME Shell): real GTK3 applications, Oberlune windows
// opened by the launcher's own installer or by a bystander, and the
// desktop's own word on which window is in front. What only one desktop
// does is tested beside its backend's other tests.

#include "helpers/Desktop.h"
#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using helpers::Desktop;
using helpers::DesktopKind;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 30s; // only has to beat a hang
// Long beside the milliseconds an activation takes.
constexpr auto aSecond = 1s;
const std::string quillmereId = "com.jorvo.Quillmere";
const std::string bystanderId = "Bystander";
// Once this installer has left its mark the launcher runs it; it then
// waits for a line on the launcher's standard input, which it inherits.
const std::string startedThenWaits = "touch \"$TRACE/started\"\nread line\n";

class EveryDesktop : public testing::TestWithParam<DesktopKind> {
protected:
    void SetUp() override
    {
        desktop = Desktop::start(GetParam());
        desktop->admit(medium.root(), { medium.trace() });
        gtkWindow = desktop->share(std::string(SUPPORT_DIR) + "/gtk_window.py");
    }

    // A Gtk.Application that owns `quillmereId` on the session bus, whose
    // program name (so app_id and X11 class) is that id too: the
    // Quillmere every desktop finds. It says "activated" when asked to
    // come forward. A bystander then takes the focus.
    void startQuillmere()
    {
        quill = startWindow(quillmereId, { "--application-id", quillmereId, "--title", "Quillmere" });
        bystander = startWindow(bystanderId);
        focusBystander();
    }

    // A GTK3 window named `name`, once the desktop shows it.
    std::unique_ptr<PipedProcess> startWindow(const std::string& name, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments { name };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto window = desktop->start(gtkWindow, { .arguments = arguments, .pipeInput = true, .pipeOutput = true });
        if (window->readLine(soon) != "shown" || !desktop->waitUntilShown(name))
            throw std::runtime_error("the window " + name + " did not show");
        return window;
    }

    void focusBystander() { ASSERT_TRUE(desktop->activate(bystanderId)); }

    // A shell command that shows a GTK3 window named `name` until a line
    // "exit" comes on the launcher's standard input.
    std::string windowCommand(const std::string& name) const { return "'" + gtkWindow + "' '" + name + "' >/dev/null"; }

    std::unique_ptr<PipedProcess> startLauncher(std::vector<std::string> environment = {})
    {
        return desktop->start(medium.launcher(), { .environment = environment, .pipeInput = true });
    }

    // Where the desktop raises windows for others, Quillmere comes to the
    // front; on GNOME it is asked to come forward, and says so.
    bool quillmereComesForward()
    {
        if (desktop->raisesWindows())
            return desktop->waitUntilActive(quillmereId, soon);
        return quillmereAsked(soon);
    }
    bool quillmereStaysBehind()
    {
        if (desktop->raisesWindows())
            return !desktop->activeDuring(quillmereId, aSecond);
        return !quillmereAsked(aSecond);
    }
    bool quillmereAsked(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            auto line = quill->readLine(left);
            if (!line)
                return false;
            // Quillmere also says "shown" when GTK maps its window anew.
            if (*line == "activated")
                return true;
        }
    }

    helpers::Watchdog watchdog { 240 };
    helpers::Medium medium { helpers::LauncherLayout::Bare };
    std::unique_ptr<Desktop> desktop;
    // gtk_window.py, where the desktop's user may run it.
    std::string gtkWindow;
    std::unique_ptr<PipedProcess> quill;
    std::unique_ptr<PipedProcess> bystander;
};

TEST_P(EveryDesktop, GivesTheInstallerNoDescriptorOfItsOwn)
{
    medium.addInstallerProgram("Oberlune.app", "report_fds");
    auto report = medium.mark("report");
    auto launcher = startLauncher({ "REPORT_TO=" + report });
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
    auto lines = helpers::readFile(report);
    EXPECT_NE(lines.find("fd 1 pipe:"), std::string::npos) << "the drained output\n" << lines;
    // Standard input and error are the launcher's, output the pipe: no
    // connection to the desktop, no run loop, nothing else.
    std::istringstream reported(lines);
    for (std::string word, target; reported >> word && std::getline(reported, target);) {
        if (word == "fd") {
            EXPECT_LE(std::stoi(target), 2) << lines;
        }
    }
}

TEST_P(EveryDesktop, CarriesOnWhenTheDesktopGoesWhileTheInstallerRuns)
{
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits);
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    ASSERT_TRUE(helpers::waitUntilSettled(launcher->pid())) << "the launcher did not settle on the desktop";

    desktop->kill();
    EXPECT_TRUE(helpers::idleForASecond(launcher->pid())) << "the dead connections must not keep it busy";
    EXPECT_TRUE(launcher->isRunning()) << "the installer is still watched";

    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0)) << "it ends with its installer";
}

TEST_P(EveryDesktop, ActsOnOberluneOnly)
{
    startQuillmere();
    // Each name is another application's, though it may look alike.
    const std::vector<std::string> decoys { "Oberlune Setup", "oberlune", "com.jorvo.Oberlune" };
    std::string script;
    for (const auto& decoy : decoys)
        script += windowCommand(decoy) + "\n";
    medium.addInstaller("Vendor/Oberlune.app", script + "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    for (const auto& decoy : decoys) {
        // On Wayland "shown" is "in front": Quillmere brought forward for a
        // decoy at once fails this too.
        ASSERT_TRUE(desktop->waitUntilShown(decoy)) << '"' << decoy << "\" never showed in front";
        EXPECT_TRUE(quillmereStaysBehind()) << '"' << decoy << '"';
        launcher->writeLine("exit");
    }
    EXPECT_TRUE(quillmereComesForward()) << "the launcher was listening all along";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(EveryDesktop, TakesWindowsOpenBeforeItAsRunning)
{
    startQuillmere();
    auto early = startWindow("Oberlune");
    focusBystander();
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits + "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    EXPECT_TRUE(quillmereStaysBehind()) << "an Oberlune already open is no launch";
    ASSERT_TRUE(helpers::waitUntilSettled(launcher->pid())) << "the launcher did not settle on the desktop";

    // Once the one open before has gone, the installer's is a launch on
    // every desktop, whatever tells applications apart there.
    early->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(early->waitFor(soon), 0));
    launcher->writeLine("go");
    EXPECT_TRUE(quillmereComesForward()) << "the installer's Oberlune";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(EveryDesktop, BringsQuillmereForwardOnEveryLaunch)
{
    startQuillmere();
    medium.addInstaller("Vendor/Oberlune.app", windowCommand("Oberlune") + "\nexec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(quillmereComesForward()) << "the first Oberlune";
    EXPECT_TRUE(launcher->isRunning());

    if (desktop->raisesWindows())
        focusBystander();
    else
        EXPECT_TRUE(quillmereStaysBehind()) << "asked once for one launch";
    launcher->writeLine("exit");
    EXPECT_TRUE(quillmereComesForward()) << "the second Oberlune, once the first had closed";

    // No timers, no polling: once the desktop is still, so is the launcher.
    std::this_thread::sleep_for(300ms);
    auto before = helpers::contextSwitches(launcher->pid());
    std::this_thread::sleep_for(aSecond);
    EXPECT_EQ(helpers::contextSwitches(launcher->pid()), before);

    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_P(EveryDesktop, DoesNothingWhileQuillmereIsNotRunning)
{
    startQuillmere();
    quill->writeLine("exit");
    ASSERT_TRUE(helpers::exitedWith(quill->waitFor(soon), 0));
    focusBystander();
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(desktop->waitUntilShown("Oberlune"));
    // The desktop may give the new window the front, a moment after it
    // shows (on a busy machine over half a second later, with nothing
    // active between); nothing else may come forward, nor the bystander
    // come back.
    bool oberluneCame = false;
    for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
        auto front = desktop->activeName();
        oberluneCame = oberluneCame || front == "Oberlune";
        const bool theDesktops = !front || front == "Oberlune" || (front == bystanderId && !oberluneCame);
        ASSERT_TRUE(theDesktops) << *front << " was brought forward";
    }
    EXPECT_TRUE(launcher->isRunning());
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

std::string desktopName(const testing::TestParamInfo<DesktopKind>& info)
{
    return Desktop::name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Desktops, EveryDesktop, testing::ValuesIn(Desktop::all()), desktopName);

} // namespace
