// The real launcher when things around it go wrong: too few descriptors, an
// installer that misbehaves or dies, a medium that changes under it, an X
// server that dies, a window manager that restarts, a desktop that floods
// it with windows. It must not crash, hang, spin, leak or leave a zombie.

#include "helpers/DesktopScene.h"
#include "helpers/ProcFacts.h"
#include "helpers/Sanitizers.h"
#include "helpers/Subreaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::exitedWith;
using helpers::heldInstaller;
using helpers::holdsSocket;
using helpers::idleForASecond;
using helpers::Medium;
using helpers::openDescriptors;
using helpers::PipedProcess;
using helpers::statusField;
using helpers::Subreaper;
using helpers::XObserver;
using helpers::XServer;
using helpers::XTestClient;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

using helpers::sanitized;

PipedProcess::Options withoutDesktop()
{
    PipedProcess::Options options;
    options.unset = { "DISPLAY" };
    return options;
}

} // namespace

// ---- Descriptors -----------------------------------------------------------

struct LimitCase {
    const char* name;
    std::string bundle;
    bool desktop;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultDescriptorLimit : public testing::TestWithParam<LimitCase> { };

// Eight descriptors: the three standard ones, and five for the walk, the
// pipe, the child and the desktop together.
TEST_P(FaultDescriptorLimit, RunsTheInstallerWithEightDescriptors)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors beyond the eight";
    std::unique_ptr<XServer> server;
    PipedProcess::Options options = withoutDesktop();
    if (GetParam().desktop) {
        server = std::make_unique<XServer>();
        options = {};
        options.environment = { server->displayVariable() };
    }
    Medium medium;
    // A program, not a script: the shell itself needs more than eight.
    medium.addInstallerProgram(GetParam().bundle, "report_fds");
    options.environment.push_back("REPORT_TO=" + medium.mark("report"));
    options.arguments = { "8", medium.launcher() };
    PipedProcess launcher(std::string(SUPPORT_DIR) + "/with_fd_limit", options);

    auto status = launcher.waitFor(soon);
    EXPECT_TRUE(exitedWith(status, 0)) << (status ? *status : -1);
    auto report = helpers::readFile(medium.mark("report"));
    EXPECT_NE(report.find("\nfd 1 pipe:"), std::string::npos) << "the installer ran, its output on a pipe:\n" << report;
    EXPECT_EQ(report.find("\nfd 3 "), std::string::npos) << "and got nothing of the launcher's own:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDescriptorLimit,
    testing::Values(LimitCase { "Shallow", "Oberlune.app", false },
        LimitCase { "DeepInTheTree", [] {
                       std::string path;
                       for (int level = 0; level < 40; ++level)
                           path += "level" + std::to_string(level) + "/";
                       return path + "Oberlune.app";
                   }(),
            false },
        LimitCase { "OnADesktop", "Vendor/Oberlune.app", true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The installer ---------------------------------------------------------

TEST(Faults, WaitsWithoutSpinningForAnInstallerThatClosesItsOutputAtOnce)
{
    Medium medium;
    medium.addInstaller("Oberlune.app", std::string("exec >&-\n") + heldInstaller);
    PipedProcess launcher(medium.launcher(), withoutDesktop());
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));

    EXPECT_TRUE(idleForASecond(launcher.pid())) << "the pipe's end must not keep the launcher busy";
    EXPECT_TRUE(launcher.isRunning()) << "the pipe's end is not the installer's";
    EXPECT_FALSE(helpers::exists(medium.mark("ended")));

    helpers::writeFile(medium.mark("release"), "");
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ended")));
}

class FaultKilledInstaller : public testing::TestWithParam<int> { };

TEST_P(FaultKilledInstaller, EndsWithZeroAndReapsIt)
{
    Subreaper subreaper;
    Medium medium;
    // No core files from the signals that make them.
    medium.addInstaller("Oberlune.app", "ulimit -c 0\necho $$ > \"$TRACE/pid.tmp\"\nmv \"$TRACE/pid.tmp\" \"$TRACE/pid\"\nexec sleep 600");
    {
        PipedProcess launcher(medium.launcher(), withoutDesktop());
        ASSERT_TRUE(helpers::waitForFile(medium.mark("pid")));
        auto installer = std::stoi(helpers::readFile(medium.mark("pid")));
        // Let the shell become sleep, so the signal meets the installer itself.
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::kill(installer, GetParam()), 0);

        EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    }
    EXPECT_FALSE(Subreaper::zombieLeft());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultKilledInstaller, testing::Values(SIGKILL, SIGTERM, SIGSEGV, SIGPIPE),
    [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- The medium ------------------------------------------------------------

// Folders before the installer in the walk's order vanish and come back, and
// new ones appear, while the launcher walks; the installer's own folder
// stays, so every run must find it.
TEST(Faults, FindsTheInstallerWhileTheInstallFolderChanges)
{
    Medium medium;
    auto install = medium.install();
    auto branch = [&](int index) { return install + "/m" + std::to_string(100 + index); };
    auto grow = [&](int index) {
        std::error_code error;
        for (int leaf = 0; leaf < 20; ++leaf)
            std::filesystem::create_directories(branch(index) + "/n" + std::to_string(leaf) + "/o", error);
    };
    constexpr int branches = 100;
    for (int index = 0; index < branches; ++index)
        grow(index);
    medium.addInstaller("zz/Oberlune.app", "echo run >> \"$TRACE/runs\"");

    std::atomic<bool> stop = false;
    std::thread churn([&] {
        for (int round = 0; !stop; ++round) {
            std::error_code error;
            std::filesystem::remove_all(branch(round % branches), error);
            std::filesystem::create_directories(install + "/a" + std::to_string(round % 50) + "/b", error);
            std::filesystem::remove_all(install + "/a" + std::to_string((round + 25) % 50), error);
            grow(round % branches);
        }
    });

    constexpr int runs = 20;
    int ended = 0;
    for (int run = 0; run < runs; ++run) {
        PipedProcess launcher(medium.launcher(), withoutDesktop());
        if (exitedWith(launcher.waitFor(soon), 0))
            ++ended;
    }
    stop = true;
    churn.join();

    EXPECT_EQ(ended, runs);
    std::string expected;
    for (int run = 0; run < runs; ++run)
        expected += "run\n";
    EXPECT_EQ(helpers::readFile(medium.mark("runs")), expected);
}

// ---- The desktop -----------------------------------------------------------

namespace {

class FaultDesktop : public helpers::DesktopScene {
protected:
    // The installer waits for a line on the launcher's standard input, which
    // it inherits.
    std::unique_ptr<PipedProcess> startWaitingLauncher(bool withInstaller = true)
    {
        if (withInstaller)
            medium.addInstaller("Vendor/Oberlune.app", "touch \"$TRACE/started\"\nread line\n");
        auto launcher = startLauncher();
        if (withInstaller && !helpers::waitForFile(medium.mark("started")))
            return nullptr;
        if (!waitUntilAsleep(launcher->pid()))
            return nullptr;
        return launcher;
    }
};

} // namespace

TEST_F(FaultDesktop, KeepsListeningAcrossAWindowManagerRestart)
{
    auto launcher = startWaitingLauncher();
    ASSERT_TRUE(launcher);
    XTestClient before(server, oberlune);
    ASSERT_TRUE(quillmereActive());
    focusBystander();

    server.restartManager();
    // The new manager lists every window again; none of them is new.
    observer.watchFor(1s);
    EXPECT_FALSE(quillmereWasActive()) << "windows listed again are no launch";
    EXPECT_TRUE(launcher->isRunning());

    focusBystander();
    XTestClient after(server, oberlune);
    EXPECT_TRUE(quillmereActive()) << "a launch after the restart is heard";

    launcher->writeLine("done");
    EXPECT_TRUE(exitedWith(launcher->waitFor(soon), 0));
}

TEST_F(FaultDesktop, StaysIdleWhenTheServerDiesWhileNothingWasFound)
{
    auto launcher = startWaitingLauncher(false);
    ASSERT_TRUE(launcher);

    server.kill();
    EXPECT_TRUE(idleForASecond(launcher->pid()));
    EXPECT_TRUE(launcher->isRunning()) << "nothing found: it waits to be ended";
    EXPECT_FALSE(holdsSocket(launcher->pid())) << "the dead connection is let go";

    launcher->signal(SIGTERM);
    auto status = launcher->waitFor(soon);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

// Windows by the thousand, each its own application and named Oberlune, come
// and go faster than anyone can look at them, and a hundred more stay long
// enough to be listed. Afterwards the launcher is asleep, holds what it
// held, and still acts on the next launch.
TEST_F(FaultDesktop, HandlesBurstsOfAThousandWindows)
{
    auto launcher = startWaitingLauncher();
    ASSERT_TRUE(launcher);
    auto pid = launcher->pid();
    auto descriptors = openDescriptors(pid);

    XTestClient burst(server, { "--class", classArgument("oberlune", "Oberlune"), "--no-pid" });
    for (int round = 0; round < 3; ++round) {
        burst.flash(1000);
        XTestClient listed(server, { "--class", classArgument("many", "Many"), "--no-pid" }, 100);
        listed.exit();
        ASSERT_TRUE(waitUntilAsleep(pid));
    }
    EXPECT_EQ(openDescriptors(pid), descriptors);

    focusBystander();
    XTestClient next(server, oberlune);
    EXPECT_TRUE(quillmereActive());
    launcher->writeLine("done");
    EXPECT_TRUE(exitedWith(launcher->waitFor(soon), 0));
}

// Without a window manager the launcher keeps track of every top-level
// window itself, so a thousand that open and close again are a thousand
// entries made and dropped: once warmed up its memory must stay where it
// was, burst after burst.
TEST(FaultBareDesktop, MemoryComesBackDownAfterEachThousandWindows)
{
    XServer server(XServer::Manager::None);
    XObserver observer(server.display());
    Medium medium(helpers::LauncherLayout::Bare);
    medium.addInstaller("Vendor/Oberlune.app", "touch \"$TRACE/started\"\nread line\n");
    PipedProcess::Options options;
    options.environment = { server.displayVariable() };
    options.pipeInput = true;
    PipedProcess launcher(medium.launcher(), options);
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    auto pid = launcher.pid();
    auto asleep = [&] { return helpers::waitUntilAsleep(observer, pid); };
    ASSERT_TRUE(asleep());
    auto descriptors = openDescriptors(pid);

    auto burst = [&] {
        XTestClient windows(server, { "--class", classArgument("many", "Many"), "--no-pid" }, 1000);
        windows.exit();
        return asleep();
    };
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(burst());
    auto settled = statusField(pid, "VmRSS");
    for (int round = 0; round < 6; ++round)
        ASSERT_TRUE(burst());
    auto after = statusField(pid, "VmRSS");

    // The allocator grows once by a few hundred kB at a moment of its own
    // choosing, then stays; keeping even forty bytes of each of the six
    // thousand windows' events grows it by one and a half MB. The address
    // sanitizer holds freed memory back on purpose; its leak check at the
    // launcher's exit stands in there.
    if (!sanitized) {
        EXPECT_LT(after - settled, 800) << "kB grown over six more bursts";
    }
    EXPECT_EQ(openDescriptors(pid), descriptors);

    launcher.writeLine("done");
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
}
