// Child processes, their output pipe and the watch on their end, with real
// children: shell scripts written for each test and the support programs.

#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/Watchdog.h"
#include "helpers/TempDir.h"
#include "platform/posix/ChildWatch.h"
#include "platform/Pipe.h"
#include "platform/posix/PipeDrain.h"
#include "platform/posix/RunLoop.h"
#include "platform/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::ChildWatchMechanism;
using platform::Data;
using platform::Descriptor;
using platform::Pipe;
using platform::PipeDrain;
using platform::RunLoop;
using platform::Task;

namespace {

using helpers::Watchdog;

class TaskTest : public testing::Test {
    Watchdog _watchdog;
};

// A script in `folder` that knows the folder as $DIR.
std::string writeScript(const helpers::TempDir& folder, const std::string& name, const std::string& body)
{
    auto path = folder / name;
    helpers::writeFile(path, "#!/bin/sh\nDIR='" + folder.path() + "'\n" + body + "\n", 0755);
    return path;
}

using helpers::exists;
using helpers::readFile;

bool reaped(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool childSignalBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGCHLD) == 1;
}

bool childSignalIgnored()
{
    struct sigaction action {};
    sigaction(SIGCHLD, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool processDescriptorsWork()
{
    Descriptor probe(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
    return static_cast<bool>(probe);
}

// Forcing a mechanism the system lacks would end the test binary in launch().
bool available(ChildWatchMechanism mechanism)
{
    return mechanism != ChildWatchMechanism::ProcessDescriptor || processDescriptorsWork();
}

const char* mechanismName(ChildWatchMechanism mechanism)
{
    return mechanism == ChildWatchMechanism::ProcessDescriptor ? "ProcessDescriptor" : "ChildSignal";
}

const auto bothMechanisms = testing::Values(ChildWatchMechanism::ProcessDescriptor, ChildWatchMechanism::ChildSignal);

// Reads what is left; false when the pipe still has a writer.
bool readsToEndOfFile(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0 && errno != EINTR)
            return false;
    }
}

Data bytes(std::string_view text)
{
    Data data;
    for (char c : text)
        data.push_back(static_cast<std::byte>(c));
    return data;
}

} // namespace

namespace platform {
void PrintTo(ChildWatchMechanism mechanism, std::ostream* out)
{
    *out << mechanismName(mechanism);
}
} // namespace platform

// --- The pipe ---------------------------------------------------------------

TEST_F(TaskTest, AvailableDataTakesWhatIsThereWithoutWaiting)
{
    auto pipe = Pipe::pipe();
    auto& reading = pipe->fileHandleForReading();
    ASSERT_EQ(write(pipe->fileHandleForWriting().fileDescriptor(), "abc", 3), 3);
    EXPECT_EQ(reading.availableData(), bytes("abc"));
    EXPECT_EQ(reading.availableData(), Data()) << "a silent writer must not make it wait";

    ASSERT_EQ(write(pipe->fileHandleForWriting().fileDescriptor(), "z", 1), 1);
    pipe->closeWritingEnd();
    EXPECT_EQ(reading.availableData(), bytes("z"));
    EXPECT_EQ(reading.availableData(), Data()) << "end of file";
}

TEST_F(TaskTest, PipeRefusedBySystemHasNoData)
{
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    auto pipe = Pipe::pipe();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    EXPECT_LT(pipe->fileHandleForReading().fileDescriptor(), 0);
    EXPECT_LT(pipe->fileHandleForWriting().fileDescriptor(), 0);
    EXPECT_FALSE(pipe->fileHandleForReading().availableData());
}

// --- Draining ---------------------------------------------------------------

namespace {

// A pipe drains through splice(); a socket cannot, and drains by reading.
enum class Channel { Pipe, Socket };

class PipeDrainTest : public testing::TestWithParam<Channel> {
    Watchdog _watchdog;
};

} // namespace

TEST_P(PipeDrainTest, KeepsTheWriterGoingAndStopsAtEndOfFile)
{
    int ends[2];
    if (GetParam() == Channel::Pipe)
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    else
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    ASSERT_EQ(fcntl(reading.get(), F_SETFL, O_NONBLOCK), 0);

    // Far more than the channel holds: the writer only finishes if the
    // drain keeps up.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        reading.reset();
        static char block[1 << 16];
        for (int i = 0; i < 128; ++i) {
            if (write(writing.get(), block, sizeof block) != static_cast<ssize_t>(sizeof block))
                _exit(1);
        }
        _exit(0);
    }
    writing.reset();

    RunLoop loop;
    PipeDrain drain(loop, reading.get());
    ASSERT_TRUE(drain.isDraining());
    loop.runUntil([&] { return !drain.isDraining(); });

    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, PipeDrainTest, testing::Values(Channel::Pipe, Channel::Socket),
    [](const auto& info) { return std::string(info.param == Channel::Pipe ? "Pipe" : "Socket"); });

// --- Children that run ------------------------------------------------------

namespace {

struct ChildCase {
    const char* name;
    // Leaves $DIR/ran once it has done all it should.
    const char* script;
    // Spends its time asleep, so the launcher should too.
    bool quiet = false;
    // Leaves a grandchild holding the pipe, its id in $DIR/grandchild.
    bool grandchild = false;
};

const ChildCase childCases[] = {
    { "QuietForASecond", "sleep 1\n: > \"$DIR/ran\"", true },
    { "ClosesItsOutputThenSleeps", "exec >&-\nsleep 1\n: > \"$DIR/ran\"", true },
    { "ExitsWithThree", ": > \"$DIR/ran\"\nexit 3" },
    { "KilledBySignal", ": > \"$DIR/ran\"\nkill -KILL $$" },
    { "Writes64MiB", "head -c 67108864 /dev/zero && : > \"$DIR/ran\"" },
    { "LeavesAGrandchildHoldingOutput", "sleep 120 &\necho $! > \"$DIR/grandchild\"\necho hi\n: > \"$DIR/ran\"", false, true },
};

void PrintTo(const ChildCase& child, std::ostream* out)
{
    *out << child.name;
}

class TaskChildren : public testing::TestWithParam<std::tuple<ChildWatchMechanism, ChildCase>> {
    Watchdog _watchdog;
};

} // namespace

TEST_P(TaskChildren, WaitsForTheChildReapsItAndTakesWhatIsLeft)
{
    const auto [mechanism, child] = GetParam();
    if (!available(mechanism))
        GTEST_SKIP() << "no process descriptors here";
    helpers::TempDir folder;
    auto path = writeScript(folder, "child", child.script);

    auto pipe = Pipe::pipe();
    Task task(mechanism);
    task.setLaunchPath(path);
    task.setStandardOutput(*pipe);
    const auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = cpuSeconds();
    task.launch();
    task.waitUntilExit();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    const double cpuUsed = cpuSeconds() - cpuAtStart;

    auto data = pipe->fileHandleForReading().availableData();
    const auto taken = std::chrono::steady_clock::now() - start;
    if (child.grandchild && exists(folder / "grandchild"))
        kill(std::atoi(readFile(folder / "grandchild").c_str()), SIGKILL);

    EXPECT_TRUE(exists(folder / "ran")) << "the wait ended before the child had done its work";
    EXPECT_FALSE(task.isRunning());
    EXPECT_TRUE(reaped(task.processIdentifier()));
    EXPECT_FALSE(childSignalBlocked());
    EXPECT_TRUE(data.has_value());
    // Generous: only a launcher waiting on the grandchild takes long.
    EXPECT_LT(taken, 10s);
    if (!child.grandchild) {
        EXPECT_TRUE(readsToEndOfFile(pipe->fileHandleForReading().fileDescriptor())) << "a writer is left besides the child";
    }
    if (child.quiet) {
        EXPECT_LT(cpuUsed, waited.count() / 4) << "the wait kept the processor busy";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskChildren, testing::Combine(bothMechanisms, testing::ValuesIn(childCases)),
    [](const auto& info) {
        return std::string(mechanismName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// --- Signal settings the launcher may have been given -------------------------

namespace {

struct InheritedSignals {
    const char* name;
    bool childSignalIgnored;
    bool childSignalBlocked;
};

const InheritedSignals inheritedSignals[] = {
    // The system reaps children itself, so there is nothing left to reap.
    { "ChildSignalIgnored", true, false },
    { "ChildSignalBlocked", false, true },
    { "ChildSignalIgnoredAndBlocked", true, true },
};

void PrintTo(const InheritedSignals& given, std::ostream* out)
{
    *out << given.name;
}

class TaskInheritedSignals : public testing::TestWithParam<std::tuple<ChildWatchMechanism, InheritedSignals>> {
    Watchdog _watchdog;
};

} // namespace

TEST_P(TaskInheritedSignals, WaitEndsAndLeavesThemAsTheyWere)
{
    const auto [mechanism, given] = GetParam();
    if (!available(mechanism))
        GTEST_SKIP() << "no process descriptors here";
    helpers::TempDir folder;
    auto path = writeScript(folder, "child", "sleep 0.3\n: > \"$DIR/ran\"");

    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, nullptr, &previousMask);
    if (given.childSignalIgnored)
        sigaction(SIGCHLD, &ignoring, &previousAction);
    if (given.childSignalBlocked)
        pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);

    auto pipe = Pipe::pipe();
    {
        Task task(mechanism);
        task.setLaunchPath(path);
        task.setStandardOutput(*pipe);
        task.launch();
        task.waitUntilExit();
        EXPECT_FALSE(task.isRunning());
        EXPECT_TRUE(exists(folder / "ran"));
        EXPECT_TRUE(reaped(task.processIdentifier()));
    }
    EXPECT_EQ(childSignalBlocked(), given.childSignalBlocked);
    EXPECT_EQ(childSignalIgnored(), given.childSignalIgnored);

    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (given.childSignalIgnored)
        sigaction(SIGCHLD, &previousAction, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskInheritedSignals, testing::Combine(bothMechanisms, testing::ValuesIn(inheritedSignals)),
    [](const auto& info) {
        return std::string(mechanismName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// --- What the child is given ------------------------------------------------

TEST_F(TaskTest, ChildGetsItsStandardStreamsAndNoOtherDescriptor)
{
    helpers::TempDir folder;
    const auto report = folder / "report";
    // Left open across exec by whoever started us: the child must not get them.
    Descriptor duplicate(dup(STDERR_FILENO));
    Descriptor high(open("/dev/null", O_RDONLY));
    ASSERT_GE(dup2(high.get(), 200), 0);
    Descriptor highest(200);
    ASSERT_TRUE(duplicate && high);
    setenv("REPORT_TO", report.c_str(), 1);

    auto pipe = Pipe::pipe();
    const auto pipeTarget = helpers::descriptorTarget(getpid(), pipe->fileHandleForReading().fileDescriptor());
    Task task;
    task.setLaunchPath(std::string(SUPPORT_DIR) + "/report_fds");
    task.setStandardOutput(*pipe);
    task.launch();
    task.waitUntilExit();
    unsetenv("REPORT_TO");

    std::set<std::string> expected { "argc 1", "cwd " + std::filesystem::current_path().string(), "fd 1 " + pipeTarget };
    for (int fd : { STDIN_FILENO, STDERR_FILENO }) {
        if (fcntl(fd, F_GETFD) >= 0)
            expected.insert("fd " + std::to_string(fd) + " " + helpers::descriptorTarget(getpid(), fd));
    }
    std::set<std::string> lines;
    std::istringstream in(readFile(report));
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    EXPECT_EQ(lines, expected);
}

TEST_F(TaskTest, ChildStartsWithNoBlockedOrIgnoredSignals)
{
    helpers::TempDir folder;
    const auto report = folder / "report";
    sigset_t given;
    sigemptyset(&given);
    sigaddset(&given, SIGUSR1);
    sigaddset(&given, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &given, &previousMask);
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    sigaction(SIGPIPE, &ignoring, &previousAction);
    setenv("REPORT_TO", report.c_str(), 1);

    auto pipe = Pipe::pipe();
    Task task;
    task.setLaunchPath(std::string(SUPPORT_DIR) + "/report_signals");
    task.setStandardOutput(*pipe);
    task.launch();
    task.waitUntilExit();

    unsetenv("REPORT_TO");
    sigaction(SIGPIPE, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    EXPECT_EQ(readFile(report), "blocked\nignored\n");
}

// --- The loop while waiting -------------------------------------------------

TEST_F(TaskTest, OtherWatchesAreServedWhileWaiting)
{
    helpers::TempDir folder;
    ASSERT_EQ(mkfifo((folder / "ping").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder / "pong").c_str(), 0600), 0);
    // Open at both ends here, neither open waits for the child and neither
    // ever reads as hung up.
    Descriptor ping(open((folder / "ping").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    Descriptor pong(open((folder / "pong").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(ping && pong);
    // The child ends only once the loop has answered its ping.
    auto path = writeScript(folder, "child", "echo ping > \"$DIR/ping\"\nread answer < \"$DIR/pong\"\n[ \"$answer\" = pong ] && : > \"$DIR/ran\"");

    bool answered = false;
    auto answer = [&] {
        char buffer[16];
        if (read(ping.get(), buffer, sizeof buffer) > 0 && !answered)
            answered = write(pong.get(), "pong\n", 5) == 5;
    };
    auto watch = RunLoop::main().watch(ping.get(), { answer, {} });

    auto pipe = Pipe::pipe();
    Task task;
    task.setLaunchPath(path);
    task.setStandardOutput(*pipe);
    task.launch();
    task.waitUntilExit();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(exists(folder / "ran"));
}

TEST_F(TaskTest, ChildNobodyWaitedForIsReapedWithTheTask)
{
    helpers::TempDir folder;
    auto path = writeScript(folder, "child", "sleep 0.3");
    auto pipe = Pipe::pipe();
    pid_t pid = -1;
    {
        Task task;
        task.setLaunchPath(path);
        task.setStandardOutput(*pipe);
        task.launch();
        pid = task.processIdentifier();
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
}

// --- One executable, one child at a time -------------------------------------

TEST_F(TaskTest, SecondTaskStartsNothingWhileTheFirstsChildRunsFromTheSameFile)
{
    helpers::TempDir folder;
    auto path = writeScript(folder, "child",
        "echo started >> \"$DIR/starts\"\n"
        "i=0; while [ ! -e \"$DIR/release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done");
    auto run = [&](Task& task, Pipe& pipe) {
        task.setLaunchPath(path);
        task.setStandardOutput(pipe);
        task.launch();
    };

    auto firstPipe = Pipe::pipe();
    Task first;
    run(first, *firstPipe);
    ASSERT_TRUE(first.isRunning());
    {
        auto pipe = Pipe::pipe();
        Task second;
        run(second, *pipe);
        EXPECT_FALSE(second.isRunning());
        EXPECT_EQ(second.processIdentifier(), -1);
        second.waitUntilExit();
        EXPECT_EQ(pipe->fileHandleForReading().availableData(), Data()) << "ended as a child that wrote nothing";
    }
    helpers::writeFile(folder / "release", "");
    first.waitUntilExit();
    EXPECT_EQ(readFile(folder / "starts"), "started\n");

    // Free again once the first child has ended.
    auto thirdPipe = Pipe::pipe();
    Task third;
    run(third, *thirdPipe);
    third.waitUntilExit();
    EXPECT_EQ(readFile(folder / "starts"), "started\nstarted\n");
}

// --- Children that cannot be started ------------------------------------------

namespace {

struct UnstartableCase {
    const char* name;
    // Makes the child to start in the folder; gives its path.
    std::string (*make)(const helpers::TempDir& folder);
    bool withoutPipe;
    int status;
};

const UnstartableCase unstartableCases[] = {
    { "Missing", [](const helpers::TempDir& folder) { return folder / "absent"; }, false, 127 },
    { "NotExecutable",
        [](const helpers::TempDir& folder) {
            auto path = folder / "plain";
            helpers::writeFile(path, "#!/bin/sh\n: > \"$(dirname \"$0\")/ran\"\n", 0644);
            return path;
        },
        false, 126 },
    { "NoKnownFormat",
        [](const helpers::TempDir& folder) {
            auto path = folder / "garbage";
            helpers::writeFile(path, std::string("\x7f\x01garbage\0\xff", 11), 0755);
            return path;
        },
        false, 126 },
    { "Folder", [](const helpers::TempDir& folder) { return folder.path(); }, false, 126 },
    { "NoPipe",
        [](const helpers::TempDir& folder) {
            auto path = folder / "fine";
            helpers::writeFile(path, "#!/bin/sh\n: > \"$(dirname \"$0\")/ran\"\n", 0755);
            return path;
        },
        true, 126 },
};

void PrintTo(const UnstartableCase& unstartable, std::ostream* out)
{
    *out << unstartable.name;
}

class TaskUnstartable : public testing::TestWithParam<UnstartableCase> {
    Watchdog _watchdog;
};

} // namespace

// launch() ends the process, so a support program does it for the test.
TEST_P(TaskUnstartable, EndsTheProcessWithTheShellsStatus)
{
    const auto& unstartable = GetParam();
    helpers::TempDir folder;
    std::vector<std::string> arguments { unstartable.make(folder) };
    if (unstartable.withoutPipe)
        arguments.push_back("no-pipe");

    const auto status = helpers::runToEnd(std::string(SUPPORT_DIR) + "/launch_child", { .arguments = arguments }).status;
    EXPECT_TRUE(helpers::exitedWith(status, unstartable.status)) << "wait status " << status.value_or(-1);
    EXPECT_FALSE(exists(folder / "ran"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskUnstartable, testing::ValuesIn(unstartableCases),
    [](const auto& info) { return std::string(info.param.name); });
