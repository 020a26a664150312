// The real launcher on a medium in a real GNOME Shell Wayland session
// (gnome-shell --headless) as its user: real GTK3 applications, an Oberlune
// opened by the launcher's own installer, and the shell's own word on which
// window has the focus. GNOME lets no ordinary client raise another's
// window: the launcher asks Quillmere itself to come forward, and what
// the shell makes of that is the shell's.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/Sanitizers.h"
#include "helpers/StoppedProcess.h"
#include "helpers/WaylandCompositor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <filesystem>
#include <sys/wait.h>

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
// Once this installer has left its mark, what registers is a launch to the
// launcher, whether it hears of it from the registry or finds it, one of
// its installer's, when it first lists the desktop. It then waits for a
// line.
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

    // The title of the window that has the focus, as the shell says.
    std::optional<std::string> frontTitle()
    {
        auto title = shell.evalInShell("var w = global.display.focus_window; w ? w.get_title() : \"\"");
        if (!title || title->size() < 2)
            return std::nullopt;
        return title->substr(1, title->size() - 2);
    }
    bool frontTitleBecomes(const std::string& title)
    {
        for (auto deadline = std::chrono::steady_clock::now() + soon; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms))
            if (frontTitle() == title)
                return true;
        return false;
    }

    // Whether the registry lists an application called `name`.
    bool registered(const std::string& name)
    {
        auto asking = shell.start(shell.share(std::string(SUPPORT_DIR) + "/session_bus.py"), { .arguments = { "listed", name, "1" } });
        return helpers::exitedWith(asking->waitFor(soon), 0);
    }

    // Turns the session's accessibility on or off, as GNOME's settings do
    // (toolkit-accessibility, which the accessibility bus's launcher
    // serves as IsEnabled): what toolkits that ask start with.
    bool setAccessibility(bool on)
    {
        auto setting = shell.start("/usr/bin/gdbus",
            { .arguments = { "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>" } });
        return helpers::exitedWith(setting->waitFor(soon), 0);
    }

    // What session_bus.py says when asked `arguments` in the session.
    std::vector<std::string> askSessionBus(std::vector<std::string> arguments, std::vector<std::string> environment = {})
    {
        auto asking = shell.start(shell.share(std::string(SUPPORT_DIR) + "/session_bus.py"),
            { .arguments = arguments, .environment = environment, .pipeOutput = true });
        std::vector<std::string> lines;
        while (auto line = asking->readLine(soon))
            lines.push_back(*line);
        if (!helpers::exitedWith(asking->waitFor(soon), 0))
            throw std::runtime_error("session_bus.py " + arguments.front() + " failed");
        return lines;
    }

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

// The shell busy elsewhere as the launcher starts (it animates the very
// opening of the launcher; it composites in software on a crowded
// machine): it answers the launcher's first questions late, and the
// launcher must not take that for no desktop.
TEST_F(GnomeLauncher, HearsTheInstallerThoughTheShellAnswersLate)
{
    startQuillmere();
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto shellProcess = shell.compositorPid();
    ASSERT_TRUE(shellProcess);
    std::unique_ptr<PipedProcess> launcher;
    {
        helpers::StoppedProcess busy(*shellProcess, 1500ms);
        launcher = startLauncher();
        std::this_thread::sleep_for(1500ms);
    }
    EXPECT_TRUE(quillmereAsked()) << "the launcher took the busy shell for no desktop";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Oberlune as users of each toolkit make it: named as the toolkit names
// an application called Oberlune (GTK 4 by its program name, Qt by its
// application name). Each is run by the installer as `SCRIPT OPTIONS`,
// after `ENVIRONMENT`.
struct ToolkitOberlune {
    const char* toolkit;
    const char* script;
    const char* options;
    const char* environment;
    // Qt registers for accessibility only where the session has it on
    // (org.a11y.Status IsEnabled, which GNOME turns on with its screen
    // reader or on-screen keyboard); GTK always does.
    bool accessibility;
    // Qt 5 registers only now and then, even with accessibility on: it
    // joins the accessibility bus and then, some of the times on either
    // release, finds itself "not connected" to it and registers nowhere,
    // never to try again. What did not register cannot be heard of; what
    // did must be.
    bool mayNotRegister = false;
};

const ToolkitOberlune toolkitOberlunes[] = {
    { "GTK 4 Gtk.Application", "gtk4_window.py", "--application-id com.jorvo.Oberlune", "", false },
    { "GTK 4 plain window", "gtk4_window.py", "--plain", "", false },
    { "Qt 5 on Wayland", "qt_window.py", "", "QT_QPA_PLATFORM=wayland", true, true },
    // Qt 5 runs on XWayland in a GNOME session unless told otherwise.
    { "Qt 5 on XWayland", "qt_window.py", "", "QT_QPA_PLATFORM=xcb", true, true },
};

// One shell for the whole table, as a shell takes seconds to start; each
// case has a Quillmere and a launcher of its own. Quillmere is a GTK 4
// Gtk.Application on Wayland, asked through its bus name whatever the
// toolkit of the Oberlune that opened.
TEST_F(GnomeLauncher, AsksAGtk4QuillmereForwardWhenAnOberluneOfEachToolkitOpens)
{
    const auto gtk4Window = shell.share(std::string(SUPPORT_DIR) + "/gtk4_window.py");
    shell.share(std::string(SUPPORT_DIR) + "/qt_window.py");
    const auto folder = std::filesystem::path(gtk4Window).parent_path().string();
    for (const auto& oberlune : toolkitOberlunes) {
        SCOPED_TRACE(oberlune.toolkit);
        ASSERT_TRUE(setAccessibility(oberlune.accessibility));
        quill = shell.start(gtk4Window,
            { .arguments = { "Quillmere", "--application-id", quillmereId }, .pipeInput = true, .pipeOutput = true });
        ASSERT_EQ(quill->readLine(soon), "shown");
        ASSERT_TRUE(shell.waitUntilActive(quillmereId));
        medium.addInstaller("Vendor/Oberlune.app",
            std::string(oberlune.environment) + " exec '" + folder + "/" + oberlune.script + "' Oberlune " + oberlune.options + " >/dev/null");
        auto launcher = startLauncher();
        // A toolkit registers, if at all, before its window shows.
        EXPECT_TRUE(frontTitleBecomes("Oberlune"));
        const bool listed = registered("Oberlune");
        std::cout << oberlune.toolkit << (listed ? ": registered" : ": not registered") << std::endl;
        EXPECT_TRUE(listed || oberlune.mayNotRegister) << "the Oberlune did not register";
        EXPECT_EQ(quillmereAsked(listed ? soon : 3s), listed) << (listed ? "the Oberlune was not heard of" : "asked for nothing");
        // Asked without a token it could honour, a GTK 4 Quillmere asks
        // the shell with one of its own making, which the shell refuses.
        EXPECT_TRUE(quillmereLeftAlone()) << "once for one launch";
        EXPECT_EQ(frontTitle(), "Oberlune") << "the shell kept its front";
        launcher->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0)) << "the Oberlune did not end with its input";
        quill->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(quill->waitFor(soon), 0));
    }
}

// Under XWayland the shell raises a window that asks with the right to,
// ahead of the active one. (An Oberlune window that the shell focuses
// after the request takes the front back: it registers a moment before it
// is focused, and no ordinary client hears of that focus. This Oberlune
// is an X11 window that does not want the focus when it maps, which the
// shell heeds; a Wayland window has no way to say so.) So it is for a
// GTK 3 Quillmere and a GTK 4 one, in one shell.
TEST_F(GnomeLauncher, BringsAnX11QuillmereAheadOfTheActiveWindow)
{
    const std::string gtk3Quillmere = gtkWindow;
    const auto gtk4Quillmere = shell.share(std::string(SUPPORT_DIR) + "/gtk4_window.py");
    for (const auto& program : { gtk3Quillmere, gtk4Quillmere }) {
        SCOPED_TRACE(program);
        quill = shell.start(program,
            { .arguments = { "Quillmere", "--application-id", quillmereId }, .environment = { "GDK_BACKEND=x11" }, .pipeInput = true, .pipeOutput = true });
        ASSERT_EQ(quill->readLine(soon), "shown");
        ASSERT_TRUE(shell.waitUntilActive(quillmereId));
        bystander = showWindow(bystanderId);
        medium.addInstaller("Vendor/Oberlune.app", "GDK_BACKEND=x11 exec " + windowCommand("Oberlune", "--no-focus-on-map"));
        auto launcher = startLauncher();
        ASSERT_TRUE(quillmereAsked());
        EXPECT_TRUE(shell.waitUntilActive(quillmereId));
        launcher->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
        quill->writeLine("exit");
        EXPECT_TRUE(helpers::exitedWith(quill->waitFor(soon), 0));
    }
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

// The installer may register before the launcher has listed the desktop:
// its application, in a process the launcher started, is a launch all the
// same, where one of anybody else's is running. Here the bus's launcher is
// held stopped, so that the launcher learns where the bus is only once
// the installer's Oberlune, which was told the address, is up.
TEST_F(GnomeLauncher, TakesTheInstallersApplicationRegisteredBeforeItListedForALaunch)
{
    startQuillmere();
    auto where = askSessionBus({ "where" });
    ASSERT_EQ(where.size(), 2u);
    const pid_t busLauncher = std::stoi(where[1]);
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    const std::string address = "AT_SPI_BUS_ADDRESS=" + where[0];
    ASSERT_EQ(::kill(busLauncher, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume { busLauncher };
    auto launcher = startLauncher({ address });
    const bool registered = shell.waitUntilActive("Oberlune")
        && askSessionBus({ "listed", "Oberlune" }, { address }) == std::vector<std::string> { "listed" };
    const bool heardEarly = quillmereAsked(1s);
    ::kill(busLauncher, SIGCONT);
    ASSERT_TRUE(registered) << "the installer's Oberlune did not register";
    ASSERT_FALSE(heardEarly) << "the launcher knew the bus before the installer registered: nothing was shown";
    EXPECT_TRUE(quillmereAsked()) << "the installer's Oberlune, registered before the launcher listed";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Any peer on the accessibility bus may send a signal to the launcher
// alone, which no match rule stops.
TEST_F(GnomeLauncher, TakesTheRegistrysWordAloneForALaunch)
{
    startQuillmere();
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits);
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    // By then it knows the registry, and would take the forgery for its
    // word if it did not tell the two apart.
    EXPECT_TRUE(helpers::idleForASecond(launcher->pid()));
    auto forger = shell.start(shell.share(std::string(SUPPORT_DIR) + "/forge_registration.py"),
        { .arguments = { "signal", std::to_string(launcher->pid()), "Oberlune" }, .pipeInput = true, .pipeOutput = true });
    ASSERT_EQ(forger->readLine(soon), "sent");
    EXPECT_TRUE(quillmereLeftAlone()) << "an Oberlune that the registry did not announce";
    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Any program may register with the registry, as often as it likes. Each
// registration is a launch, told from the top of the run loop and finding
// Quillmere from what the launcher already knows, so that no stack grows
// with their number, not even a small one.
TEST_F(GnomeLauncher, OutlastsAFloodOfRegistrationsOnASmallStack)
{
    startQuillmere();
    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits);
    auto launcher = shell.start("/usr/bin/prlimit", { .arguments = { "--stack=1048576", medium.launcher() }, .pipeInput = true });
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    auto forger = shell.start(shell.share(std::string(SUPPORT_DIR) + "/forge_registration.py"),
        { .arguments = { "register", "20000", "Oberlune" }, .pipeInput = true, .pipeOutput = true });
    ASSERT_EQ(forger->readLine(120s), "sent");
    // The forger answers at its own pace, which is the flood's.
    const std::string askedAll = "asked " + std::to_string(launcher->pid()) + " 20000";
    std::optional<std::string> line;
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline && launcher->isRunning();)
        if ((line = forger->readLine(1s)) && *line == askedAll)
            break;
    if (auto ended = launcher->waitFor(0ms))
        FAIL() << "the launcher did not outlast the flood: "
               << (WIFSIGNALED(*ended) ? "signal " + std::to_string(WTERMSIG(*ended)) : "status " + std::to_string(WEXITSTATUS(*ended)));
    EXPECT_EQ(line, askedAll) << "not every registration was a launch";
    EXPECT_TRUE(quillmereAsked()) << "the launches were heard";
    auto deadline = std::chrono::steady_clock::now() + soon;
    while (!helpers::idleForASecond(launcher->pid()) && std::chrono::steady_clock::now() < deadline) { }
    forger->closeInput();
    const std::string launcherAsked = "asked " + std::to_string(launcher->pid()) + " ";
    while ((line = forger->readLine(soon)) && line->rfind(launcherAsked, 0) != 0) { }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(launcherAsked.size()), "20000") << "registrations told as more than one launch";
    // What a launcher holds at rest is a few MiB; a flood must not keep
    // a message or a call per launch. (The address sanitizer holds on to
    // what is freed, for a while, to catch its later use.)
    if (!helpers::sanitized) {
        EXPECT_LT(helpers::statusField(launcher->pid(), "VmHWM"), 48 * 1024) << "KiB at the peak";
    }

    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0)) << "the installer was watched to its end";
}

// The session bus starts a service that a call names and nobody owns. The
// launcher must start none: neither an accessibility bus where the
// session runs none (its launcher is D-Bus activatable), nor a Quillmere
// that is not running where one could be started by its name. Each test
// starts the service itself at its end, to show that it could have been.
TEST_F(GnomeLauncher, StartsNoAccessibilityBusWhereNoneRuns)
{
    auto where = askSessionBus({ "where" });
    ASSERT_EQ(where.size(), 2u);
    ASSERT_EQ(::kill(std::stoi(where[1]), SIGKILL), 0);
    auto deadline = std::chrono::steady_clock::now() + soon;
    while (askSessionBus({ "owner", "org.a11y.Bus" }) != std::vector<std::string> { "none" })
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the accessibility bus stayed";

    medium.addInstaller("Vendor/Oberlune.app", startedThenWaits);
    auto launcher = startLauncher();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    EXPECT_TRUE(helpers::idleForASecond(launcher->pid()));
    EXPECT_EQ(askSessionBus({ "owner", "org.a11y.Bus" }), std::vector<std::string> { "none" });
    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));

    askSessionBus({ "where" });
    EXPECT_NE(askSessionBus({ "owner", "org.a11y.Bus" }), std::vector<std::string> { "none" }) << "the bus could not be started";
}

TEST_F(GnomeLauncher, StartsNoQuillmereThatIsNotRunning)
{
    // Quillmere as a desktop file with DBusActivatable=true would make it:
    // a service of the session bus, started by its name.
    std::string runtime;
    for (const auto& setting : shell.environment())
        if (setting.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            runtime = setting.substr(16);
    ASSERT_FALSE(runtime.empty());
    const auto started = medium.mark("quillmere-started");
    helpers::writeFile(medium.trace() + "/start-quillmere", "#!/bin/sh\ntouch '" + started + "'\n", 0755);
    const auto startQuillmereScript = shell.share(medium.trace() + "/start-quillmere");
    helpers::makeFolders(runtime + "/dbus-1/services");
    helpers::writeFile(runtime + "/dbus-1/services/" + quillmereId + ".service",
        "[D-BUS Service]\nName=" + quillmereId + "\nExec=" + startQuillmereScript + "\n");

    bystander = showWindow(bystanderId);
    medium.addInstaller("Vendor/Oberlune.app", "exec " + windowCommand("Oberlune"));
    auto launcher = startLauncher();
    ASSERT_TRUE(shell.waitUntilActive("Oberlune"));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(helpers::exists(started)) << "the launch started Quillmere";
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));

    askSessionBus({ "start", quillmereId });
    EXPECT_TRUE(helpers::waitForFile(started)) << "Quillmere could not be started by its name";
}

} // namespace
