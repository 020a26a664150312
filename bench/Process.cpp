#include "bench/Process.h"

#include "helpers/PipedProcess.h"
#include "helpers/ProcFacts.h"
#include "helpers/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

Process::Process(const Command& command)
{
    helpers::Spawn spawn(command.arguments.at(0), { command.arguments.begin() + 1, command.arguments.end() }, command.environment,
        command.unset);
    spawn.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (command.output >= 0)
        spawn.redirect(STDOUT_FILENO, command.output);
    else
        spawn.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    if (!command.folder.empty())
        spawn.workIn(command.folder);

    // Everything is ready: the clock runs from the call itself.
    _started = Clock::now();
    _pid = spawn.start();
}

Process::~Process()
{
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
}

double Process::secondsSinceStart() const
{
    return secondsBetween(_started, Clock::now());
}

Ended Process::wait(std::chrono::milliseconds limit)
{
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
    if (pidfd < 0)
        fail(errno, "pidfd_open");
    pollfd ready { pidfd, POLLIN, 0 };
    int polled;
    do
        polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    while (polled < 0 && errno == EINTR);
    auto ended = Clock::now();
    ::close(pidfd);
    if (polled <= 0)
        throw std::runtime_error("a measured program did not end in time");

    Ended result;
    result.seconds = secondsBetween(_started, ended);
    if (::waitpid(_pid, &result.status, 0) != _pid)
        fail(errno, "waitpid");
    _pid = -1;
    return result;
}

double Process::waitUntilIdle(std::chrono::milliseconds limit)
{
    // The first field is the number of the call the process sleeps in, or
    // "running". The launcher's first sleep in epoll_wait comes after its
    // walk (the benchmark's README says how that was checked).
    auto path = "/proc/" + std::to_string(_pid) + "/syscall";
    auto deadline = Clock::now() + limit;
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        fail(errno, "open " + path);
    for (;;) {
        char text[32] = {};
        auto got = ::pread(file, text, sizeof text - 1, 0);
        auto now = Clock::now();
        if (got > 0) {
            long number = std::strtol(text, nullptr, 10);
            if (text[0] != 'r' && (number == SYS_epoll_wait || number == SYS_epoll_pwait || number == SYS_epoll_pwait2)) {
                ::close(file);
                return secondsBetween(_started, now);
            }
        }
        int status;
        if (got <= 0 || ::waitpid(_pid, &status, WNOHANG) == _pid) {
            ::close(file);
            _pid = -1;
            throw std::runtime_error("a measured program ended instead of waiting");
        }
        if (now > deadline) {
            ::close(file);
            throw std::runtime_error("a measured program did not go idle in time");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

Ended Process::kill()
{
    ::kill(_pid, SIGKILL);
    return wait();
}

Ended run(const Command& command)
{
    Process process(command);
    return process.wait();
}

std::pair<std::string, Ended> capture(const Command& command)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail(errno, "pipe");
    auto withPipe = command;
    withPipe.output = ends[1];
    std::optional<Process> process;
    try {
        process.emplace(withPipe);
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    auto text = helpers::readToEnd(ends[0], runLimit);
    ::close(ends[0]);
    if (!text)
        throw std::runtime_error("a measured program kept its output open");
    return { *text, process->wait() };
}

Activity activityOf(pid_t pid)
{
    Activity activity;
    activity.ticks = helpers::cpuTicks(pid);
    activity.peakKiB = helpers::statusField(pid, "VmHWM");
    // Each thread counts its own switches.
    auto taskFolder = helpers::procPath(pid, "task");
    if (auto* tasks = ::opendir(taskFolder.c_str())) {
        while (auto* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            // /proc/<tid> is the thread's own view.
            activity.voluntarySwitches += std::max(0L, helpers::statusField(std::stoi(entry->d_name), "voluntary_ctxt_switches"));
        }
        ::closedir(tasks);
    }
    return activity;
}

} // namespace bench
