// The real launcher in a real KWin Wayland session (kwin_wayland
// --virtual, software compositing), as the session's user: real GTK3
// windows, the installer's Oberlune among them, and KWin's own word, read
// through scripts of the test's own, for which window is active.

#include "helpers/Medium.h"
#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/WaylandCompositor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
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

// Script text that sets `found` to the windows of an app_id, in KWin's order.
std::string windowsOf(const std::string& appId)
{
    return "var all = six ? workspace.windowList() : workspace.clientList();\n"
           "var found = all.filter(function (w) { return w.desktopFileName == \""
        + appId + "\"; });\n";
}

class KWinBackend : public testing::Test {
protected:
    void SetUp() override
    {
        kwin.admit(medium.root(), { medium.trace() });
        gtkWindow = kwin.share(std::string(SUPPORT_DIR) + "/gtk_window.py");
        quill = showWindow(quillmereId, { "--application-id", quillmereId, "--title", "Quillmere 1" });
        bystander = showWindow(bystanderId);
        focusBystander();
    }

    // A GTK3 window of the test's own, once KWin has made it active, as it
    // does with every new window.
    std::unique_ptr<PipedProcess> showWindow(const std::string& name, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments { name };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto window = kwin.start(gtkWindow, { .arguments = arguments, .pipeInput = true, .pipeOutput = true });
        if (window->readLine(soon) != "shown" || !kwin.waitUntilActive(name))
            throw std::runtime_error("the window " + name + " did not show");
        return window;
    }

    void focusBystander() { ASSERT_TRUE(kwin.activate(bystanderId)); }

    // An installer that opens an Oberlune window for every line "next" and
    // ends on any other; each window closes on the line "exit" after it.
    // The launcher's standard input is the test's.
    void layLaunchingInstaller() const
    {
        medium.addInstaller("Vendor/Oberlune.app", "while read -r word && [ \"$word\" = next ]; do '" + gtkWindow + "' Oberlune >/dev/null; done");
    }

    std::unique_ptr<PipedProcess> startLauncher() { return kwin.start(medium.launcher(), { .pipeInput = true }); }

    // Waits until KWin holds the launcher's script, which the launcher has
    // loaded once it listens on the bus.
    void waitForWatchingScript()
    {
        auto deadline = std::chrono::steady_clock::now() + soon;
        while (kwin.loadedKWinScripts().value_or(0) < 1) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the launcher loaded no script";
            std::this_thread::sleep_for(20ms);
        }
    }

    // One launch: a new Oberlune window, after the one before (if any) has
    // closed.
    void launch(PipedProcess& launcher, bool closeBefore)
    {
        if (closeBefore) {
            ASSERT_TRUE(launcher.writeLine("exit"));
            ASSERT_TRUE(waitUntilGone("Oberlune"));
        }
        ASSERT_TRUE(launcher.writeLine("next"));
    }

    bool waitUntilGone(const std::string& appId)
    {
        auto deadline = std::chrono::steady_clock::now() + soon;
        while (kwin.runKWinScript(windowsOf(appId) + "print(MARK + found.length);\n") != "0") {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The caption of the active window.
    std::optional<std::string> activeTitle() const
    {
        return kwin.runKWinScript("var w = six ? workspace.activeWindow : workspace.activeClient;\n"
                                  "print(MARK + (w ? w.caption : \"\"));\n");
    }

    bool waitUntilTitleActive(const std::string& title) const
    {
        auto deadline = std::chrono::steady_clock::now() + soon;
        while (activeTitle() != title) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Gives the focus to the window captioned `title`, as the user would.
    bool activateTitle(const std::string& title) const
    {
        auto done = kwin.runKWinScript("var all = six ? workspace.windowList() : workspace.clientList();\n"
                                       "var done = \"none\";\n"
                                       "for (var i = 0; i < all.length; ++i) if (all[i].caption == \""
            + title + "\") {\n"
                      "    if (six) workspace.activeWindow = all[i]; else workspace.activeClient = all[i];\n"
                      "    done = \"done\"; break; }\n"
                      "print(MARK + done);\n");
        return done == "done" && waitUntilTitleActive(title);
    }

    // Over a second, long beside the milliseconds an activation takes,
    // Quillmere never has the focus.
    bool quillmereStaysBehind() const
    {
        auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until) {
            if (kwin.activeAppId() == quillmereId)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // What a program run in the session as its user printed.
    std::string runInSession(const std::string& path, std::vector<std::string> arguments) const
    {
        auto process = kwin.start(path, { .arguments = std::move(arguments), .pipeOutput = true });
        auto output = process->readToEnd(soon);
        process->waitFor(soon);
        return output.value_or("");
    }

    // The unique bus name of the process `pid`; empty while it has none.
    std::string busNameOf(pid_t pid) const
    {
        auto bus = std::string("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.");
        auto script = "for name in $(" + bus + "ListNames | sed -n 's/.*string \"\\(:[^\"]*\\)\".*/\\1/p'); do\n"
            + "    [ \"$(" + bus + "GetConnectionUnixProcessID string:$name 2>/dev/null | sed -n 's/.*uint32 //p')\" = \"$1\" ] && echo $name\n"
            + "done\n";
        auto output = runInSession("/bin/sh", { "-c", script, "sh", std::to_string(pid) });
        return output.substr(0, output.find('\n'));
    }

    pid_t kwinPid() const
    {
        auto output = runInSession("/usr/bin/dbus-send",
            { "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.kde.KWin" });
        auto at = output.find("uint32 ");
        return at == std::string::npos ? 0 : std::stoi(output.substr(at + 7));
    }

    helpers::Medium medium { helpers::LauncherLayout::Bare };
    WaylandCompositor kwin { WaylandCompositor::Kind::KWin };
    // gtk_window.py, where the session's user may run it.
    std::string gtkWindow;
    std::unique_ptr<PipedProcess> quill;
    std::unique_ptr<PipedProcess> bystander;
};

// KWin gives the front to a new window as it shows it. Debian 12's KWin
// does so before its scripts hear of the window; a script of the test's own
// takes the front from Quillmere just after the launcher's activation, as
// a KWin that does so later would.
struct FollowUpCase {
    const char* name;
    // Whose window takes the front after the launch's activation.
    std::string taker;
    // Whether a second and a half after it, as the user might; else at once.
    bool late;
    // Who has the front in the end.
    std::string front;
};

void PrintTo(const FollowUpCase& which, std::ostream* out)
{
    *out << which.name;
}

class KWinFollowUp : public KWinBackend, public testing::WithParamInterface<FollowUpCase> { };

TEST_P(KWinFollowUp, ActivatesOnceMoreOnlyForTheLaunchedApplicationWithinASecond)
{
    const auto& which = GetParam();
    std::optional<std::string> taking;
    if (!which.late) {
        // Once an Oberlune window has been active, the first activation of
        // Quillmere is the launcher's: out of KWin's handler (a call to the
        // bus and back), the taker's window takes the front.
        taking = kwin.startKWinScript("var launched = false, armed = true;\n"
                                      "function taken(w) {\n"
                                      "    var name = w ? String(w.desktopFileName) : \"\";\n"
                                      "    if (name == \"Oberlune\") launched = true;\n"
                                      "    if (!armed || !launched || name != \""
            + quillmereId + "\") return;\n"
                            "    armed = false;\n"
                            "    callDBus(\"org.freedesktop.DBus\", \"/org/freedesktop/DBus\", \"org.freedesktop.DBus\", \"GetId\", function () {\n"
                            "        "
            + windowsOf(which.taker)
            + "        if (!found.length) return;\n"
              "        if (six) workspace.activeWindow = found[0]; else workspace.activeClient = found[0];\n"
              "        print(MARK + \"taken\");\n"
              "    });\n"
              "}\n"
              "if (six) workspace.windowActivated.connect(taken); else workspace.clientActivated.connect(taken);\n");
        ASSERT_TRUE(taking);
    }
    medium.addInstaller("Vendor/Oberlune.app", "exec '" + gtkWindow + "' Oberlune >/dev/null");
    auto launcher = startLauncher();
    if (taking) {
        auto deadline = std::chrono::steady_clock::now() + soon;
        while (kwin.kwinScriptLines(*taking).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Quillmere never came forward for the taker to follow";
            std::this_thread::sleep_for(20ms);
        }
    } else {
        ASSERT_TRUE(kwin.waitUntilActive(quillmereId));
        std::this_thread::sleep_for(1500ms);
        // Once: asking again until it holds would hide a second activation.
        ASSERT_EQ(kwin.runKWinScript(windowsOf(which.taker)
                      + "if (six) workspace.activeWindow = found[0]; else workspace.activeClient = found[0];\nprint(MARK + \"taken\");\n"),
            "taken");
    }
    if (which.front == quillmereId)
        EXPECT_TRUE(kwin.waitUntilActive(quillmereId));
    else
        EXPECT_TRUE(quillmereStaysBehind());
    EXPECT_EQ(kwin.activeAppId(), which.front);
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

INSTANTIATE_TEST_SUITE_P(Takers, KWinFollowUp,
    testing::Values(FollowUpCase { "TheLaunchedApplicationAtOnce", "Oberlune", false, quillmereId },
        FollowUpCase { "AnotherApplicationAtOnce", bystanderId, false, bystanderId },
        FollowUpCase { "TheLaunchedApplicationLater", "Oberlune", true, "Oberlune" }),
    [](const testing::TestParamInfo<FollowUpCase>& info) { return std::string(info.param.name); });

// Any program on the session bus may call the launcher's object; one that
// tells of a Quillmere window of its own making, active last, must not
// divert the launch's activation to it.
TEST_F(KWinBackend, IgnoresReportsFromPeersOtherThanKWin)
{
    medium.addInstaller("Vendor/Oberlune.app", "read -r word\nexec '" + gtkWindow + "' Oberlune >/dev/null");
    auto launcher = startLauncher();
    waitForWatchingScript();
    std::string name;
    for (auto deadline = std::chrono::steady_clock::now() + soon; name.empty(); std::this_thread::sleep_for(50ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the launcher has no bus name";
        name = busNameOf(launcher->pid());
    }
    const std::string forged = "{00000000-0000-0000-0000-000000000001}";
    auto call = [&](const std::string& member, std::vector<std::string> arguments) {
        std::vector<std::string> all { "--session", "--print-reply", "--dest=" + name, "/org/oberlune/Launcher", "org.oberlune.Launcher." + member };
        all.insert(all.end(), arguments.begin(), arguments.end());
        runInSession("/usr/bin/dbus-send", all);
    };
    call("Added", { "string:" + forged, "string:" + quillmereId, "string:" + quillmereId, "string:" + std::to_string(quill->pid()), "boolean:false" });
    call("Activated", { "string:" + forged });

    launcher->writeLine("go");
    EXPECT_TRUE(kwin.waitUntilActive(quillmereId));
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

TEST_F(KWinBackend, RestoresAMinimisedQuillmere)
{
    ASSERT_EQ(kwin.runKWinScript(windowsOf(quillmereId) + "found[0].minimized = true;\nprint(MARK + found[0].minimized);\n"), "true");
    medium.addInstaller("Vendor/Oberlune.app", "exec '" + gtkWindow + "' Oberlune >/dev/null");
    auto launcher = startLauncher();
    EXPECT_TRUE(kwin.waitUntilActive(quillmereId));
    EXPECT_EQ(kwin.runKWinScript(windowsOf(quillmereId) + "print(MARK + found[0].minimized);\n"), "false");
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// Two Quillmere windows, of two processes: the one the user had in front
// last comes forward, whichever KWin told of first.
TEST_F(KWinBackend, BringsTheMostRecentlyActiveOfTwoQuillmereWindows)
{
    auto second = showWindow(quillmereId, { "--title", "Quillmere 2" });
    focusBystander();
    layLaunchingInstaller();
    auto launcher = startLauncher();
    waitForWatchingScript();
    // Once a launch has brought one forward, the launcher is listening.
    launch(*launcher, false);
    ASSERT_TRUE(kwin.waitUntilActive(quillmereId));
    for (const char* title : { "Quillmere 2", "Quillmere 1" }) {
        ASSERT_TRUE(activateTitle(title));
        focusBystander();
        launch(*launcher, true);
        EXPECT_TRUE(waitUntilTitleActive(title)) << title << " was the last active; in front: " << activeTitle().value_or("?");
    }
    ASSERT_TRUE(launcher->writeLine("exit"));
    // The window may read more than its line: the installer's word comes
    // once it has gone.
    ASSERT_TRUE(waitUntilGone("Oberlune"));
    launcher->writeLine("done");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

// A KWin that stops answering must not hold the launcher once its
// installer has ended, whatever it was asked before; the script is
// unloaded all the same once KWin reads again. A script of the test's own
// holds KWin still where it is until the test has stopped it.
TEST_F(KWinBackend, EndsWithItsInstallerWhenKWinStopsAnswering)
{
    // The last window goes by the installer's own hand, as a stopped KWin
    // would hold a window that closes itself; it reads a pipe of its own
    // (a FIFO open both ways never ends), which leaves the installer's word
    // to the installer.
    medium.addInstaller("Vendor/Oberlune.app",
        "while read -r word && [ \"$word\" = next ]; do '" + gtkWindow + "' Oberlune >/dev/null; done\nmkfifo \"$TRACE/quiet\"\n'"
            + gtkWindow + "' Oberlune >/dev/null <>\"$TRACE/quiet\" &\nread -r word\nkill $!\ntouch \"$TRACE/ended\"");
    auto launcher = startLauncher();
    waitForWatchingScript();
    std::string name;
    for (auto deadline = std::chrono::steady_clock::now() + soon; name.empty(); std::this_thread::sleep_for(50ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the launcher has no bus name";
        name = busNameOf(launcher->pid());
    }
    for (int round = 0; round < 3; ++round) {
        focusBystander();
        launch(*launcher, round > 0);
        ASSERT_TRUE(kwin.waitUntilActive(quillmereId)) << "launch " << round + 1;
    }
    ASSERT_TRUE(launcher->writeLine("exit"));
    ASSERT_TRUE(waitUntilGone("Oberlune"));
    focusBystander();
    // KWin stops as Quillmere comes forward for the last launch, inside the
    // launcher's activation.
    auto stalling = kwin.startKWinScript("var armed = true;\n"
                                         "function activated(w) {\n"
                                         "    if (!armed || !w || w.desktopFileName != \""
        + quillmereId + "\") return;\n"
                        "    armed = false;\n"
                        "    print(MARK + \"stalling\");\n"
                        "    for (var until = Date.now() + 2000; Date.now() < until;) { }\n"
                        "}\n"
                        "if (six) workspace.windowActivated.connect(activated); else workspace.clientActivated.connect(activated);\n");
    ASSERT_TRUE(stalling);
    auto stalled = kwinPid();
    ASSERT_GT(stalled, 0);
    ASSERT_TRUE(launcher->writeLine("last"));
    for (auto deadline = std::chrono::steady_clock::now() + soon; kwin.kwinScriptLines(*stalling).empty(); std::this_thread::sleep_for(5ms))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Quillmere did not come forward for the last Oberlune";
    ASSERT_EQ(::kill(stalled, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume { stalled };

    ASSERT_TRUE(launcher->writeLine("done"));
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ended")));
    auto ended = std::chrono::steady_clock::now();
    auto status = launcher->waitFor(soon);
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    EXPECT_TRUE(helpers::exitedWith(status, 0));
    // Half a second is the promise; the fault this guards against held it
    // half a second for every script it had KWin load, the launch's own
    // among them.
    EXPECT_LT(held, 700ms) << "the launcher ended " << held.count() << " ms after its installer";

    ::kill(stalled, SIGCONT);
    auto loaded = [&] {
        return runInSession("/usr/bin/dbus-send",
            { "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.isScriptLoaded",
                "string:oberlune-launcher" + name });
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (loaded().find("boolean false") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the launcher's script is still loaded: " << loaded();
        std::this_thread::sleep_for(50ms);
    }
}

// The installer may map its window before KWin has run the launcher's
// script, which then lists it among the windows already open: it is the
// installer's, a launch all the same. The installer holds the launcher
// still until KWin has the window, which a script of the test's own tells;
// until then that script keeps KWin busy, with a short break now and then,
// so that KWin answers the load of the launcher's script after the
// launcher is held. Nothing else may ask KWin to start scripts meanwhile:
// it would start the launcher's too.
TEST_F(KWinBackend, AnnouncesTheInstallersWindowOpenBeforeTheScriptRuns)
{
    auto listing = kwin.startKWinScript("var busy = true;\n"
                                        "function spin() {\n"
                                        "    for (var until = Date.now() + 40; busy && Date.now() < until;) { }\n"
                                        "    if (busy) callDBus(\"org.freedesktop.DBus\", \"/org/freedesktop/DBus\", \"org.freedesktop.DBus\", \"GetId\", spin);\n"
                                        "}\n"
                                        "function added(w) {\n"
                                        "    if (!w || w.desktopFileName != \"Oberlune\") return;\n"
                                        "    busy = false;\n"
                                        "    print(MARK + \"listed\");\n"
                                        "}\n"
                                        "if (six) workspace.windowAdded.connect(added); else workspace.clientAdded.connect(added);\n"
                                        "spin();\n");
    ASSERT_TRUE(listing);
    medium.addInstaller("Vendor/Oberlune.app", "kill -STOP $PPID\nexec '" + gtkWindow + "' Oberlune >/dev/null");
    auto launcher = startLauncher();
    for (auto deadline = std::chrono::steady_clock::now() + soon; kwin.kwinScriptLines(*listing).empty(); std::this_thread::sleep_for(20ms))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "KWin did not tell of the installer's window";
    ASSERT_EQ(helpers::processState(launcher->pid()), 'T') << "the launcher was to be held still";
    launcher->signal(SIGCONT);
    EXPECT_TRUE(kwin.waitUntilActive(quillmereId));
    launcher->writeLine("exit");
    EXPECT_TRUE(helpers::exitedWith(launcher->waitFor(soon), 0));
}

} // namespace
