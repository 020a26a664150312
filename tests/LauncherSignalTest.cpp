// The real launcher and the signals that ask a program to stop: sent to its
// pid while its installer runs, raised by its terminal for the whole
// foreground group, on the terminal's hangup, and while it idles.

#include "helpers/Medium.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <memory>
#include <system_error>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 20s; // only has to beat a hang
// Long enough for a signal passed on twice, or a launcher ended by one, to
// show; both take microseconds.
constexpr auto settle = 500ms;

struct Received {
    std::string name;
    int code = 0;
    pid_t sender = 0;
    std::string output;
    bool operator==(const Received&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Received& r)
    {
        return out << r.name << " code " << r.code << " from " << r.sender << " output " << r.output;
    }
};

// The launcher's installer is tests/support/record_signals, and the
// launcher's core limit is zero: SIGQUIT must leave no core file behind.
class LauncherSignals : public testing::Test {
protected:
    LauncherSignals()
    {
        medium.addInstallerProgram("Vendor/Oberlune.app", "record_signals");
        ::getrlimit(RLIMIT_CORE, &_coreLimit);
        rlimit none = _coreLimit;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &none);
    }
    ~LauncherSignals() override { ::setrlimit(RLIMIT_CORE, &_coreLimit); }

    PipedProcess::Options options() const
    {
        return { .environment = { "RECORD_TO=" + medium.trace() }, .unset = { "DISPLAY" } };
    }

    // The launcher run by on_terminal as the leader of a session on the
    // pseudo-terminal `terminal`, as a terminal emulator runs its command.
    std::unique_ptr<PipedProcess> startOnTerminal(const std::string& terminal) const
    {
        auto o = options();
        o.arguments = { terminal, medium.launcher() };
        return std::make_unique<PipedProcess>(std::string(SUPPORT_DIR) + "/on_terminal", o);
    }

    // The signals the installer has received so far, and how its last
    // words went once released ("released ok"), if it was.
    std::vector<Received> received(std::string* released = nullptr) const
    {
        std::vector<Received> signals;
        std::istringstream in(helpers::readFile(medium.mark("received")));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("released")) {
                if (released)
                    *released = line;
                continue;
            }
            std::istringstream fields(line);
            Received r;
            fields >> r.name >> r.code >> r.sender >> r.output;
            signals.push_back(r);
        }
        return signals;
    }

    bool waitForSignal() const
    {
        auto deadline = std::chrono::steady_clock::now() + soon;
        while (received().empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // After one signal: the launcher must still wait for its installer, and
    // end with 0 once the installer has ended, having read its output all
    // along.
    void expectTheLauncherWaitsAndEndsWithTheInstaller(PipedProcess& launcher, const Received& expected) const
    {
        std::this_thread::sleep_for(settle);
        EXPECT_TRUE(launcher.isRunning()) << "the launcher must go on waiting for its installer";
        helpers::writeFile(medium.mark("release"), "");
        EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
        std::string released;
        EXPECT_EQ(received(&released), std::vector<Received> { expected });
        EXPECT_EQ(released, "released ok") << "the installer's output must still have its reader";
    }

    Medium medium;

private:
    helpers::Watchdog _watchdog;
    rlimit _coreLimit {};
};

class LauncherSignalsToItsPid : public LauncherSignals, public testing::WithParamInterface<int> { };

// A pseudo-terminal: the test types into its master side, and the launcher
// is given the other side by name as its controlling terminal.
struct Terminal {
    Terminal()
        : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::system_error(errno, std::generic_category(), "pseudo-terminal");
        name = ::ptsname(master);
    }
    ~Terminal() { hangUp(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    void type(char c) const { ASSERT_EQ(::write(master, &c, 1), 1); }
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    int master;
    std::string name;
};

} // namespace

TEST_P(LauncherSignalsToItsPid, ReachTheInstallerOnceFromTheLauncher)
{
    auto launcher = medium.start(options());
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ready")));
    ASSERT_EQ(::kill(launcher.pid(), GetParam()), 0);
    ASSERT_TRUE(waitForSignal()) << "the installer got no " << sigabbrev_np(GetParam());
    expectTheLauncherWaitsAndEndsWithTheInstaller(launcher, { sigabbrev_np(GetParam()), SI_USER, launcher.pid(), "ok" });
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherSignalsToItsPid, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
    [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(LauncherSignals, EndsWithAnInstallerThatTheSignalEnds)
{
    Medium plain;
    plain.addInstaller("Oberlune.app", helpers::heldInstaller);
    auto launcher = plain.start({ .unset = { "DISPLAY" } });
    ASSERT_TRUE(helpers::waitForFile(plain.mark("started")));
    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_FALSE(helpers::exists(plain.mark("ended"))) << "the installer ran on as if nothing had been sent";
}

// The terminal's own signals go to its whole foreground group, installer
// included; passed on as well, they would reach it twice.
struct TerminalCase {
    const char* name;
    char key;
    int signal;
    friend void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }
};

class LauncherOnATerminal : public LauncherSignals, public testing::WithParamInterface<TerminalCase> { };

TEST_P(LauncherOnATerminal, KeyReachesTheInstallerOnceFromTheKernel)
{
    Terminal terminal;
    auto launcher = startOnTerminal(terminal.name);
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ready")));
    terminal.type(GetParam().key);
    ASSERT_TRUE(waitForSignal()) << "the terminal's " << GetParam().name << " did not reach the installer";
    expectTheLauncherWaitsAndEndsWithTheInstaller(*launcher, { sigabbrev_np(GetParam().signal), SI_KERNEL, 0, "ok" });
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherOnATerminal,
    testing::Values(TerminalCase { "Interrupt", '\x03', SIGINT }, TerminalCase { "Quit", '\x1c', SIGQUIT }),
    [](const auto& info) { return std::string(info.param.name); });

// A launcher that leads its session (a terminal emulator's command) is the
// only process the kernel tells of the terminal's hangup.
TEST_F(LauncherSignals, PassesTheTerminalsHangupOnWhenItLeadsTheSession)
{
    Terminal terminal;
    auto launcher = startOnTerminal(terminal.name);
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ready")));
    terminal.hangUp();
    ASSERT_TRUE(waitForSignal()) << "the hangup did not reach the installer";
    expectTheLauncherWaitsAndEndsWithTheInstaller(*launcher, { "HUP", SI_USER, launcher->pid(), "ok" });
}

// With no installer to wait for, nothing is passed on: each signal ends
// the idle launcher as it ends any program.
TEST_F(LauncherSignals, EndAnIdleLauncher)
{
    for (int number : { SIGTERM, SIGINT, SIGHUP, SIGQUIT }) {
        SCOPED_TRACE(sigabbrev_np(number));
        Medium empty;
        helpers::makeFolders(empty.install());
        auto launcher = empty.start({ .unset = { "DISPLAY" } });
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(launcher.isRunning());
        ASSERT_EQ(::kill(launcher.pid(), number), 0);
        auto status = launcher.waitFor(soon);
        ASSERT_TRUE(status) << "the idle launcher did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
    }
}

// Started with SIGHUP ignored (nohup, or a shell's trap ''), the launcher
// keeps it ignored: a hangup neither ends it nor reaches the installer,
// while the signals it was started with still pass on.
TEST_F(LauncherSignals, KeepsAHangupItWasStartedWithoutIgnored)
{
    auto o = options();
    o.arguments = { "-c", "trap '' HUP; exec \"$0\"", medium.launcher() };
    PipedProcess launcher("/bin/sh", o);
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ready")));
    ASSERT_EQ(::kill(launcher.pid(), SIGHUP), 0);
    std::this_thread::sleep_for(settle);
    ASSERT_TRUE(launcher.isRunning()) << "the hangup ended the launcher";
    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitForSignal()) << "the installer got no TERM";
    expectTheLauncherWaitsAndEndsWithTheInstaller(launcher, { "TERM", SI_USER, launcher.pid(), "ok" });
}
