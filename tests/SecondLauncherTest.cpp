// The real launcher where it would start a second launcher or a second
// installer: its own executable linked in the installer's place, and two
// launchers opened on one medium, also on read-only media.

#include "helpers/Medium.h"
#include "helpers/Privileges.h"
#include "helpers/Subreaper.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;

namespace {

constexpr auto soon = 20s; // only has to beat a hang

// Permission bits do not stop root, a process limit does not hold for it,
// and only root can mount: these tests run as root and then run the
// launcher as nobody or in a mount namespace of its own.
#define SKIP_UNLESS_ROOT()                                                          \
    do {                                                                            \
        if (::geteuid() != 0)                                                       \
            SKIP_OUTSIDE_CI("needs root, to run the launcher as another user");   \
    } while (0)

// The scratch folder holding the medium and the trace folder admits
// everyone, and anyone may leave marks in the trace folder.
void openToOthers(const Medium& medium)
{
    std::filesystem::permissions(std::filesystem::path(medium.root()).parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(medium.trace(), std::filesystem::perms(0777));
}

std::string supportProgram(const char* name)
{
    return std::string(SUPPORT_DIR) + "/" + name;
}

} // namespace

// ---- A launcher in the installer's place -----------------------------------

struct OwnLinkCase {
    const char* name;
    void (*link)(const std::string& launcher, const std::string& installer);
    friend void PrintTo(const OwnLinkCase& c, std::ostream* out) { *out << c.name; }
};

class LauncherAsItsOwnInstaller : public testing::TestWithParam<OwnLinkCase> {
    helpers::Watchdog _watchdog;
};

// Run as nobody with at most 40 processes, in a process group that is
// ended whole should the launcher not end by itself: a build that does
// start itself makes a chain of launchers (or one that waits for ever on a
// nested one that idles) and must not take the machine with it.
TEST_P(LauncherAsItsOwnInstaller, RefusesToStartItselfWith126)
{
    SKIP_UNLESS_ROOT();
    helpers::Subreaper subreaper;
    Medium medium;
    openToOthers(medium);
    auto macos = medium.install() + "/Oberlune.app/Contents/MacOS";
    helpers::makeFolders(macos);
    GetParam().link(medium.launcher(), macos + "/Oberlune");

    PipedProcess launcher(supportProgram("as_nobody"), { .arguments = { "40", medium.launcher() }, .unset = { "DISPLAY" } });
    auto status = launcher.waitFor(soon);
    if (!status)
        ::kill(-launcher.pid(), SIGKILL); // still running, so the group is still its own
    EXPECT_TRUE(exitedWith(status, 126)) << "wait status " << status.value_or(-1);
    EXPECT_FALSE(helpers::Subreaper::zombieLeft()) << "the launcher started something that outlived it";
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherAsItsOwnInstaller,
    testing::Values(OwnLinkCase { "SymbolicLink", [](const std::string& launcher,
                                                      const std::string& installer) { std::filesystem::create_symlink(launcher, installer); } },
        OwnLinkCase { "HardLink",
            [](const std::string& launcher, const std::string& installer) { std::filesystem::create_hard_link(launcher, installer); } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Two launchers on one medium -------------------------------------------

namespace {

// Counts its starts in $TRACE/starts, then holds until released.
const std::string countedInstaller = std::string("echo started >> \"$TRACE/starts\"\n") + helpers::heldInstaller;

int startsOf(const Medium& medium)
{
    auto text = helpers::readFile(medium.mark("starts"));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct MediumCase {
    const char* name;
    bool needsRoot;
    // Makes the medium so; gives the command that starts a launcher on it.
    std::vector<std::string> (*prepare)(const Medium&);
    friend void PrintTo(const MediumCase& c, std::ostream* out) { *out << c.name; }
};

const MediumCase mediumCases[] = {
    { "Writable", false, [](const Medium& m) { return std::vector<std::string> { m.launcher() }; } },
    // As a medium that cannot be written: a read-only bind of its root, in
    // a mount namespace of each launcher's own.
    { "ReadOnlyMount", true,
        [](const Medium& m) {
            return std::vector<std::string> { "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\"", m.root(), m.launcher() };
        } },
    // Files and folders that nobody may write, and a launcher run by a user
    // whom that holds for.
    { "ReadOnlyFiles", true,
        [](const Medium& m) {
            openToOthers(m);
            auto bundle = m.install() + "/Vendor/Oberlune.app";
            ::chmod((bundle + "/Contents/MacOS/Oberlune").c_str(), 0555);
            for (auto folder : { bundle + "/Contents/MacOS", bundle + "/Contents", bundle, m.install() + "/Vendor", m.install(),
                     m.root() + "/Software", m.root() })
                ::chmod(folder.c_str(), 0555);
            return std::vector<std::string> { supportProgram("as_nobody"), "100", m.launcher() };
        } },
};

class TwoLaunchers : public testing::TestWithParam<MediumCase> {
protected:
    PipedProcess start(const std::vector<std::string>& command) const
    {
        PipedProcess::Options options { .arguments = { command.begin() + 1, command.end() }, .unset = { "DISPLAY" } };
        return PipedProcess(command.front(), options);
    }

private:
    helpers::Watchdog _watchdog;
};

} // namespace

TEST_P(TwoLaunchers, SecondEndsAtOnceWithZeroWhileTheFirstsInstallerRuns)
{
    if (GetParam().needsRoot)
        SKIP_UNLESS_ROOT();
    Medium medium;
    medium.addInstaller("Vendor/Oberlune.app", countedInstaller);
    const auto command = GetParam().prepare(medium);

    auto first = start(command);
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    {
        auto second = start(command);
        EXPECT_TRUE(exitedWith(second.waitFor(soon), 0)) << "the second launcher must end at once, and not as a failure";
    }
    EXPECT_FALSE(helpers::exists(medium.mark("ended"))) << "the second launcher ended only after the first's installer";
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(startsOf(medium), 1) << "two installers ran at once";

    helpers::writeFile(medium.mark("release"), "");
    EXPECT_TRUE(exitedWith(first.waitFor(soon), 0));

    // Once the first has ended, the installer is the next launcher's again.
    auto later = start(command);
    EXPECT_TRUE(exitedWith(later.waitFor(soon), 0));
    EXPECT_EQ(startsOf(medium), 2) << "a launcher started after the first had ended did not run the installer";
}

INSTANTIATE_TEST_SUITE_P(Launcher, TwoLaunchers, testing::ValuesIn(mediumCases), [](const auto& info) { return std::string(info.param.name); });

// The kernel drops the lock with the process however it ends: nothing is
// left on the medium to keep later launchers from the installer.
TEST(TwoLaunchersKilled, LauncherKilledOutrightLeavesNoLockBehind)
{
    helpers::Watchdog watchdog;
    Medium medium;
    medium.addInstaller("Vendor/Oberlune.app", countedInstaller);
    {
        auto first = medium.start({ .unset = { "DISPLAY" } });
        ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
        first.signal(SIGKILL);
        ASSERT_TRUE(first.waitFor(soon));
    }
    helpers::writeFile(medium.mark("release"), "");
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ended")));

    auto later = medium.start({ .unset = { "DISPLAY" } });
    EXPECT_TRUE(exitedWith(later.waitFor(soon), 0));
    EXPECT_EQ(startsOf(medium), 2);
}

// The lock is taken on the installer's executable before it starts. A FIFO
// in its place would hold a plain open until someone wrote to it; the
// launcher must instead go on to the start, which the kernel refuses.
TEST(LauncherLock, AFifoAsTheExecutableHoldsNothingUp)
{
    helpers::Watchdog watchdog;
    Medium medium;
    auto macos = medium.install() + "/Oberlune.app/Contents/MacOS";
    helpers::makeFolders(macos);
    ASSERT_EQ(::mkfifo((macos + "/Oberlune").c_str(), 0755), 0);
    auto launcher = medium.start({ .unset = { "DISPLAY" } });
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 126)) << "the launcher did not end with 126 at once";
}
