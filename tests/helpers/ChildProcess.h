#pragma once

// Running programs from tests: a started process, waited for with a
// deadline so that a hang fails the test instead of stalling the suite.

#include "helpers/SpawnArguments.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace helpers {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments = {}; // after argv[0]
        std::vector<std::string> environment = {}; // empty: the test's own
        bool discardOutput = false; // standard output and error to /dev/null
        std::vector<int> keepOpen = {}; // descriptors the child inherits beyond 0..2
    };

    ChildProcess(const std::string& path, const Options& options)
    {
        auto argvStrings = commandLine(path, options.arguments);
        auto argv = spawnPointers(argvStrings);
        auto envStrings = options.environment;
        auto envp = spawnPointers(envStrings);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.discardOutput) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        for (int fd : options.keepOpen)
            posix_spawn_file_actions_adddup2(&actions, fd, fd); // clears close-on-exec
        int error = posix_spawn(&_pid, path.c_str(), &actions, nullptr, argv.data(), options.environment.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            _pid = -1;
        else
            _pidfd = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess()
    {
        if (_pid > 0 && !_status) {
            ::kill(_pid, SIGKILL);
            int status;
            ::waitpid(_pid, &status, 0);
        }
        if (_pidfd >= 0)
            ::close(_pidfd);
    }

    pid_t pid() const { return _pid; }
    bool started() const { return _pid > 0; }

    // The wait status once the process has ended within `limit`; no value
    // while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit)
    {
        if (_status || _pid <= 0)
            return _status;
        int status = 0;
        if (_pidfd < 0) {
            // No pidfd (valgrind does not know the call): ask now and then.
            auto deadline = std::chrono::steady_clock::now() + limit;
            for (;;) {
                if (::waitpid(_pid, &status, WNOHANG) == _pid)
                    return _status = status;
                if (std::chrono::steady_clock::now() >= deadline)
                    return std::nullopt;
                ::usleep(2000);
            }
        }
        pollfd p { _pidfd, POLLIN, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (ready <= 0)
            return std::nullopt;
        if (::waitpid(_pid, &status, 0) == _pid)
            _status = status;
        return _status;
    }

    bool isRunning() { return !waitFor(std::chrono::milliseconds(0)); }

    void signal(int number) { ::kill(_pid, number); }

private:
    pid_t _pid = -1;
    int _pidfd = -1;
    std::optional<int> _status;
};

inline bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

} // namespace helpers
