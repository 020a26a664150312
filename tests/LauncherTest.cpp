// The real launcher binary, run on media laid out in scratch folders.

#include "helpers/Medium.h"
#include "helpers/ProcFacts.h"
#include "helpers/StandardErrorCapture.h"
#include "helpers/StartPlans.h"
#include "helpers/Subreaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using helpers::PipedProcess;
using helpers::cpuTicks;
using helpers::exitedWith;
using helpers::heldInstaller;
using helpers::LauncherLayout;
using helpers::Medium;
using helpers::processState;

namespace {

constexpr auto soon = 20s; // generous: "at once" only has to beat a hang

} // namespace

// Marks put the two processes in step: the test waits for "started", checks that "ended" is
// absent, writes "release", and then expects exit status 0 with "ended" in place.
TEST(Launcher, RunsTheInstallerAndEndsOnlyAfterIt)
{
    Medium medium;
    medium.addInstaller("Jorvo/Oberlune.app", heldInstaller);
    auto launcher = medium.start();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));

    // Gives a launcher that does not wait time to exit. Checked at once, it could still be running
    // merely because it had not got that far.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(launcher.isRunning()) << "the launcher must wait for its installer";
    EXPECT_FALSE(helpers::exists(medium.mark("ended")));

    helpers::writeFile(medium.mark("release"), "");
    auto status = launcher.waitFor(soon);
    EXPECT_TRUE(exitedWith(status, 0));
    // Checked without waiting for the file: the mark must already be there when the launcher is
    // gone, which is what proves the order of the two endings.
    EXPECT_TRUE(helpers::exists(medium.mark("ended")));
}

struct LayoutCase {
    const char* name;
    LauncherLayout layout;
    const char* bundle;
};

// GoogleTest finds this overload through the argument's type. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class LauncherLayouts : public testing::TestWithParam<LayoutCase> { };

TEST_P(LauncherLayouts, FindsTheInstallerBesideItsOwnBundle)
{
    Medium medium(GetParam().layout);
    // The installer's own shell expands $TRACE, not C++. The script has to leave its mark where
    // medium.mark("ran") looks for it.
    medium.addInstaller(GetParam().bundle, "touch \"$TRACE/ran\"");
    auto launcher = medium.start();
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ran")));
}

// The lambda turns each case's name into the last part of the test name, as in .../InBundleDeep.
// GoogleTest accepts only letters, digits and underscores there, and the names must differ within
// the suite.
INSTANTIATE_TEST_SUITE_P(Launcher, LauncherLayouts,
    testing::Values(LayoutCase { "InBundleDirectly", LauncherLayout::Bundle, "Oberlune.app" },
        LayoutCase { "InBundleDeep", LauncherLayout::Bundle, "Jorvo/Setup Files/2026/Oberlune.app" },
        LayoutCase { "BareDirectly", LauncherLayout::Bare, "Oberlune.app" },
        LayoutCase { "BareDeep", LauncherLayout::Bare, "A/B/Oberlune.app" },
        LayoutCase { "InsideAnotherBundle", LauncherLayout::Bundle, "Tools.app/Contents/Resources/Oberlune.app" }),
    [](const auto& info) { return std::string(info.param.name); });

// Where a medium gives no run permission, the launcher is started as
// `LOADER LAUNCHER`; the kernel then reports the loader as the running
// program, yet the launcher must still find the medium beside its bundle.
struct LoaderCase {
    const char* name;
    LauncherLayout layout;
    // How the launcher is named to the loader, from the working folder.
    enum class Naming { Absolute, FromTheRoot, FromElsewhere } naming;
    friend void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }
};

class LauncherThroughTheLoader : public testing::TestWithParam<LoaderCase> { };

TEST_P(LauncherThroughTheLoader, FindsTheInstallerBesideItsOwnBundle)
{
    Medium medium(GetParam().layout);
    medium.addInstaller("Vendor/Oberlune.app", "touch \"$TRACE/ran\"");
    // The loader is worked out from the launcher's own bytes, and plan.program is then run with
    // the launcher as its argument. With an error there would be nothing to run, hence the
    // assertion that follows.
    auto plan = helpers::indirectStartFor(medium.launcher(), helpers::readFile(medium.launcher()));
    ASSERT_EQ(plan.error, 0) << "the launcher names no loader";

    auto relative = std::filesystem::relative(medium.launcher(), medium.root()).string();
    // These values already serve FromTheRoot: the shell goes to the medium's root and names the
    // launcher relative to it. The branches below change them for the other two namings.
    std::string folder = medium.root(), name = relative;
    // FromElsewhere starts in the installer's Vendor folder. "../../../" climbs from Vendor to the
    // install folder, to its parent and to the root, so it holds only while install() lies two
    // levels below root().
    if (GetParam().naming == LoaderCase::Naming::Absolute)
        name = medium.launcher();
    else if (GetParam().naming == LoaderCase::Naming::FromElsewhere)
        folder = medium.install() + "/Vendor", name = "../../../" + relative;
    // After the script come $0 ("sh"), $1 (folder), $2 (loader) and $3 (launcher name), so the
    // paths need no quoting inside the script. exec replaces the shell, so the status waited for
    // is that of the launcher; a failed cd gives a non-zero one.
    PipedProcess launcher("/bin/sh", { .arguments = { "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", folder, plan.program, name } });
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ran")));
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherThroughTheLoader,
    testing::Values(LoaderCase { "InBundleAbsolute", LauncherLayout::Bundle, LoaderCase::Naming::Absolute },
        LoaderCase { "InBundleFromTheRoot", LauncherLayout::Bundle, LoaderCase::Naming::FromTheRoot },
        LoaderCase { "InBundleFromElsewhere", LauncherLayout::Bundle, LoaderCase::Naming::FromElsewhere },
        LoaderCase { "BareAbsolute", LauncherLayout::Bare, LoaderCase::Naming::Absolute },
        LoaderCase { "BareFromElsewhere", LauncherLayout::Bare, LoaderCase::Naming::FromElsewhere }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, FollowsASymbolicLinkToItsRealPlace)
{
    Medium medium(LauncherLayout::Bare);
    medium.addInstaller("Oberlune.app", "touch \"$TRACE/ran\"");
    // No installer lies beside the link. A launcher that searched next to the name it was started
    // by would find nothing, stay idle and let the wait run out.
    helpers::TempDir elsewhere;
    auto link = elsewhere / "Launcher";
    std::filesystem::create_symlink(medium.launcher(), link);
    PipedProcess launcher(link, {});
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("ran")));
}

TEST(Launcher, RunsTheFirstInstallerInByteOrder)
{
    Medium medium;
    // Created in the reverse of the expected order, so creation order cannot pass for sorting. By
    // bytes "A" precedes "A2", which it begins, then come "B" (0x42) and "b" (0x62). Each
    // installer leaves a mark named after its folder.
    for (auto folder : { "b", "B", "A2", "A" })
        medium.addInstaller(std::string(folder) + "/Oberlune.app", std::string("touch \"$TRACE/") + folder + "\"");
    auto launcher = medium.start();
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("A")));
    for (auto other : { "A2", "B", "b" })
        EXPECT_FALSE(helpers::exists(medium.mark(other))) << other;
}

TEST(Launcher, IgnoresItsArgumentsAndGivesTheInstallerNone)
{
    Medium medium;
    medium.addInstaller("Oberlune.app", "echo $# > \"$TRACE/arguments\"");
    // The arguments look like a request for another folder. A launcher that heeded them would
    // search a place that does not exist, and one that passed them on would make the installer
    // count 3 instead of 0.
    auto launcher = medium.start({ .arguments = { "--install-folder", "/nonexistent", "Oberlune.app" } });
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_EQ(helpers::readFile(medium.mark("arguments")), "0\n");
}

// Outcomes when nothing can be run.

TEST(Launcher, StaysIdleWithoutCpuWhenNothingIsFound)
{
    for (auto setUp : { "no install folder", "empty install folder", "only near misses" }) {
        SCOPED_TRACE(setUp);
        Medium medium;
        // setUp is a plain character pointer, so it is turned into a string to compare the text
        // rather than the addresses.
        if (std::string(setUp) != "no install folder")
            helpers::makeFolders(medium.install());
        if (std::string(setUp) == "only near misses")
            for (auto name : { "oberlune.app", "Oberlune", "Oberlune.app.zip", "Oberlune.apps", " Oberlune.app" })
                medium.addInstaller(std::string("Vendor/") + name, "touch \"$TRACE/ran\"");

        auto launcher = medium.start();
        // Lets start-up and the search finish first, so that their processor time is not counted
        // as idling.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(launcher.isRunning());
        auto before = cpuTicks(launcher.pid());
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(launcher.isRunning()) << "nothing found: the launcher stays until ended from outside";
        // A tick is usually 10 ms, so a launcher spinning through the second would add about 100.
        // One tick is allowed for rounding.
        EXPECT_LE(cpuTicks(launcher.pid()) - before, 1) << "an idle launcher must not spin";
        // 'S' is the kernel's letter for an interruptible sleep: the process is blocked waiting,
        // not running or stopped.
        EXPECT_EQ(processState(launcher.pid()), 'S');
        EXPECT_FALSE(helpers::exists(medium.mark("ran")));

        launcher.signal(SIGTERM);
        auto status = launcher.waitFor(soon);
        ASSERT_TRUE(status);
        // The signal itself must end the launcher. One that caught SIGTERM and exited by its own
        // choice would fail here.
        EXPECT_TRUE(WIFSIGNALED(*status));
    }
}

struct NoExecutableCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. It receives
    // a fresh medium and must lay out the bundle before the launcher starts.
    void (*layOut)(const Medium&);
};

void PrintTo(const NoExecutableCase& c, std::ostream* out)
{
    *out << c.name;
}

class LauncherWithoutExecutable : public testing::TestWithParam<NoExecutableCase> { };

// Here something of the right name is found but holds nothing to run, so the launcher ends with 0.
// That differs from finding no such name, where it stays idle.
TEST_P(LauncherWithoutExecutable, EndsAtOnceAndStartsNothing)
{
    Medium medium;
    GetParam().layOut(medium);
    auto launcher = medium.start();
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_FALSE(helpers::exists(medium.mark("ran")));
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherWithoutExecutable,
    testing::Values(
        NoExecutableCase { "PlainFile",
            [](const Medium& m) {
                helpers::makeFolders(m.install());
                // The file is a working script with run permission, so a launcher that ran the
                // found item itself would leave the "ran" mark.
                helpers::writeFile(m.install() + "/Oberlune.app", "#!/bin/sh\ntouch '" + m.mark("ran") + "'\n", 0755);
            } },
        NoExecutableCase { "FolderWithoutContents", [](const Medium& m) { helpers::makeFolders(m.install() + "/Oberlune.app"); } },
        NoExecutableCase { "ExecutableMissing", [](const Medium& m) { helpers::makeFolders(m.install() + "/Oberlune.app/Contents/MacOS"); } },
        NoExecutableCase { "ExecutableIsAFolder",
            [](const Medium& m) { helpers::makeFolders(m.install() + "/Oberlune.app/Contents/MacOS/Oberlune"); } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, FailsWithoutMessageWhenTheInstallerCannotBeStarted)
{
    // In both cases the executable exists but exec refuses it: the first has no run permission,
    // which stops even root, and the second begins like an ELF file but is not one. Its literal is
    // split because "\x7fE" would be read as one longer hex escape.
    struct {
        const char* name;
        const char* contents;
        mode_t mode;
    } cases[] = {
        { "not runnable", "#!/bin/sh\ntouch ran\n", 0644 },
        { "no valid format", "\x7f"
                             "ELF garbage that no loader takes",
            0755 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Medium medium;
        helpers::makeFolders(medium.install() + "/Oberlune.app/Contents/MacOS");
        helpers::writeFile(medium.install() + "/Oberlune.app/Contents/MacOS/Oberlune", c.contents, c.mode);

        // The launcher's standard error is the test's.
        helpers::StandardErrorCapture standardError;
        // Started after the capture is in place, since a child inherits whatever standard error is
        // at that moment.
        auto launcher = medium.start();
        auto status = launcher.waitFor(soon);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFEXITED(*status));
        // 126 is the shell's status for a command that was found but could not be run. It keeps
        // this outcome apart from a bundle without an executable, which gives 0.
        EXPECT_EQ(WEXITSTATUS(*status), 126);
        EXPECT_EQ(standardError.text(), "") << "the launcher says nothing";
    }
}

// The child and its output.

TEST(Launcher, EndsWithZeroHoweverTheInstallerEnds)
{
    // $$ is the installer shell's own process number, so those two scripts die by a signal instead
    // of exiting. Neither an exit status nor a signal may show in the launcher's status.
    for (auto script : { "exit 0", "exit 3", "kill -KILL $$", "kill -TERM $$", "echo some output; exit 1" }) {
        SCOPED_TRACE(script);
        Medium medium;
        medium.addInstaller("Oberlune.app", script);
        auto launcher = medium.start();
        EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    }
}

TEST(Launcher, DrainsAnInstallerThatWritesALot)
{
    Medium medium;
    // 64 MiB is far more than a pipe holds (64 KiB by default on Linux). If the launcher did not
    // read, head would block once the pipe was full and "wrote" would never appear.
    medium.addInstaller("Oberlune.app", "head -c 67108864 /dev/zero; touch \"$TRACE/wrote\"");
    auto launcher = medium.start();
    EXPECT_TRUE(exitedWith(launcher.waitFor(60s), 0));
    EXPECT_TRUE(helpers::exists(medium.mark("wrote")));
}

TEST(Launcher, EndsWithItsChildWhileAGrandchildHoldsTheOutputOpen)
{
    Medium medium;
    // The grandchild keeps the pipe's write end for a minute.
    medium.addInstaller("Oberlune.app", "sleep 60 &\necho $! > \"$TRACE/grandchild\"\necho hello");
    auto launcher = medium.start();
    ASSERT_TRUE(helpers::waitForFile(medium.mark("grandchild")));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    // A launcher that read the pipe to its end would be held by the sleep for about 60 seconds. It
    // must follow its child's exit instead.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ::kill(std::stoi(helpers::readFile(medium.mark("grandchild"))), SIGKILL);
}

TEST(Launcher, GivesTheInstallerOnlyItsStandardStreamsAndOutputOnAPipe)
{
    Medium medium;
    medium.addInstallerProgram("Oberlune.app", "report_fds");
    auto report = medium.mark("report");

    // Descriptors the launcher inherits without close-on-exec must not
    // reach the installer.
    int stray = ::open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 40 up and leaves close-on-exec off. With a low and
    // a high stray, closing just the first few descriptors would not pass.
    int strayHigh = ::fcntl(stray, F_DUPFD, 40);
    auto launcher = medium.start({ .environment = { "REPORT_TO=" + report, "PATH=/usr/bin:/bin" }, .keepOpen = { stray, strayHigh } });
    auto status = launcher.waitFor(soon);
    ::close(stray);
    ::close(strayHigh);
    EXPECT_TRUE(exitedWith(status, 0));

    auto lines = helpers::readFile(report);
    char cwd[PATH_MAX];
    // The launcher inherits the test's working folder, and the installer must report the same one,
    // so the launcher may not change it on the way.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(lines.find("argc 1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(std::string("cwd ") + cwd + "\n"), std::string::npos) << lines;
    std::istringstream in(lines);
    std::string word, target;
    std::vector<int> fds;
    int fd;
    // A report line such as "fd 1 pipe:[123]" gives the word "fd", the number 1 and the target.
    // Lines with another first word are read to their end and dropped.
    while (in >> word) {
        if (word != "fd") {
            std::getline(in, target);
            continue;
        }
        in >> fd >> target;
        fds.push_back(fd);
        if (fd == 1) {
            EXPECT_EQ(target.rfind("pipe:", 0), 0u) << "standard output: " << target;
        }
    }
    // Compares order as well as content: a missing, extra or repeated descriptor fails, and so
    // would a report not in ascending order.
    EXPECT_EQ(fds, (std::vector<int> { 0, 1, 2 })) << lines;
}

// A launcher started with standard streams closed gets low numbers for its
// own descriptors; none of them may reach the installer in those places.
struct ClosedStreamsCase {
    const char* name;
    const char* redirections;
    // The descriptors that `redirections` closes. The two must agree, because the shell acts on
    // one and the checks on the other.
    std::vector<int> closed;
    friend void PrintTo(const ClosedStreamsCase& c, std::ostream* out) { *out << c.name; }
};

class LauncherWithClosedStreams : public testing::TestWithParam<ClosedStreamsCase> { };

TEST_P(LauncherWithClosedStreams, HandsTheInstallerNothingOfItsOwnButTheOutputPipe)
{
    Medium medium;
    medium.addInstallerProgram("Oberlune.app", "report_fds");
    auto report = medium.mark("report");
    // The launcher's path is passed as $0, while the redirections are pasted into the script
    // because the shell must parse them as syntax. For "Error" it runs: exec "$0" 2>&-
    PipedProcess launcher("/bin/sh",
        { .arguments = { "-c", std::string("exec \"$0\" ") + GetParam().redirections, medium.launcher() },
            .environment = { "REPORT_TO=" + report },
            .unset = { "DISPLAY" } });
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));

    std::istringstream in(helpers::readFile(report));
    std::map<int, std::string> targets;
    for (std::string word; in >> word;) {
        if (word != "fd") {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        // In a chain of >> the left side is evaluated first, so fd holds the number just read by
        // the time it is used as the key below.
        int fd;
        in >> fd >> targets[fd];
    }
    // The launcher fills what it was started without before it opens
    // anything of its own.
    for (int fd : GetParam().closed) {
        if (fd != 1) {
            // A descriptor absent from the report gets an empty string from the map here, so it
            // fails the comparison as well.
            EXPECT_EQ(targets[fd], "/dev/null") << "descriptor " << fd;
        }
    }
    ASSERT_TRUE(targets.contains(1)) << "no standard output";
    EXPECT_EQ(targets[1].rfind("pipe:", 0), 0u) << "standard output: " << targets[1];
    for (const auto& [fd, target] : targets) {
        EXPECT_LE(fd, 2) << "descriptor " << fd << ": " << target;
        if (fd != 1) {
            // New descriptors take the lowest free numbers. With 1 and 2 closed, a pipe opened too
            // early would get exactly those, and the installer would hold one of its ends as
            // standard error.
            EXPECT_NE(target, targets[1]) << "descriptor " << fd << " is the launcher's output pipe too";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherWithClosedStreams,
    testing::Values(ClosedStreamsCase { "OutputAndError", ">&- 2>&-", { 1, 2 } },
        ClosedStreamsCase { "AllThree", "<&- >&- 2>&-", { 0, 1, 2 } }, ClosedStreamsCase { "Error", "2>&-", { 2 } },
        ClosedStreamsCase { "Input", "<&-", { 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, LeavesNoZombie)
{
    // Orphans come to us: an unreaped child of the launcher would show up
    // here as a zombie once the launcher has gone.
    helpers::Subreaper subreaper;
    Medium medium;
    medium.addInstaller("Oberlune.app", "exit 0");
    {
        // The inner block drops the launcher object before the check below, so that what is looked
        // for is a child left behind by the launcher.
        auto launcher = medium.start();
        EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    }
    EXPECT_FALSE(helpers::Subreaper::childLeft());
}

// Started with standard input closed, the launcher fills it with /dev/null
// for reading, so an installer that reads its input meets its end rather
// than an error.
TEST(Launcher, GivesAnInstallerStartedWithoutInputAnEmptyOne)
{
    Medium medium;
    // Records cat's exit status next to what it read. On a closed descriptor cat would fail with a
    // non-zero status; on /dev/null it meets the end of input and gives 0.
    medium.addInstaller("Oberlune.app", "cat > \"$TRACE/input\"; echo \"cat $?\" > \"$TRACE/read\"");
    PipedProcess launcher("/bin/sh", { .arguments = { "-c", "exec \"$0\" <&-", medium.launcher() }, .unset = { "DISPLAY" } });
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
    EXPECT_EQ(helpers::readFile(medium.mark("read")), "cat 0\n") << "reading standard input failed";
    EXPECT_EQ(helpers::readFile(medium.mark("input")), "");
}

// The launcher's real path comes from the kernel by readlink, whose answer
// is cut, without a word, to the buffer it is given.
TEST(Launcher, FindsItsBundleWhateverTheLengthOfItsPath)
{
    // readlink adds no terminating NUL, and an answer that exactly fills its buffer may be whole
    // or cut. The lengths therefore lie on both sides of 256, with one far beyond.
    for (std::size_t length : { 255u, 256u, 257u, 600u }) {
        SCOPED_TRACE(length);
        Medium medium;
        medium.addInstaller("Oberlune.app", "touch \"$TRACE/ran\"");
        // Moved down into a folder whose name makes the launcher's path
        // `length` bytes long.
        const std::string tail = "/Launcher.app/Contents/MacOS/Launcher";
        auto parent = std::filesystem::path(medium.root()).parent_path().string();
        // Worked example for 255 bytes with the parent "/tmp": the tail takes 37 and the parent 4,
        // leaving 214. The loop adds "/" and 200 letters, then "/" and 12, which makes 201 + 13 =
        // 214.
        std::string deep = parent;
        for (auto left = length - tail.size() - parent.size(); left > 0;) {
            // Folder names of at most 200 bytes, none of them empty.
            auto part = std::min<std::size_t>(200, left - 1);
            // A single byte left over would have room for the slash but not for a name. With 202
            // left, a part of 199 leaves 2 for the next round, a slash and one letter.
            if (left - part - 1 == 1)
                --part;
            deep += "/" + std::string(part, 'd');
            left -= part + 1;
        }
        // Only the folders above the last one are made, since the rename gives the medium's root
        // that last name. The new path starts at the root's own parent, which keeps the move on
        // one file system.
        helpers::makeFolders(std::filesystem::path(deep).parent_path().string());
        std::filesystem::rename(medium.root(), deep);
        ASSERT_EQ((deep + tail).size(), length);
        auto launcher = PipedProcess(deep + tail, { .unset = { "DISPLAY" } });
        EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
        EXPECT_TRUE(helpers::exists(medium.mark("ran")));
    }
}
