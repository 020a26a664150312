#pragma once

// Starting the programs under measurement and timing them from the moment
// they are started to the moment they have ended (or gone idle). Every wait
// has a limit: a program that hangs is killed and the run throws.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct Command {
    std::vector<std::string> arguments; // arguments[0] is the program's path
    std::vector<std::string> environment; // NAME=value, over ours
    std::vector<std::string> unset; // names taken out of ours
    std::string folder; // working folder; empty: ours
    int output = -1; // standard output; -1: /dev/null
};

struct Ended {
    double seconds = 0;
    int status = 0; // as wait4 gives it
};

constexpr auto runLimit = std::chrono::seconds(300);

class Process {
public:
    explicit Process(const Command& command);
    ~Process(); // kills and reaps a process still there
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return _pid; }
    double secondsSinceStart() const;

    Ended wait(std::chrono::milliseconds limit = runLimit);
    // Blocks until the process sleeps in epoll_wait (its run loop with
    // nothing to do), polling /proc/<pid>/syscall. The seconds since start.
    double waitUntilIdle(std::chrono::milliseconds limit = runLimit);
    Ended kill();

private:
    pid_t _pid = -1;
    std::chrono::steady_clock::time_point _started;
};

// The whole run of one command; throws when it does not end within the limit.
Ended run(const Command& command);

// Everything `command` writes to standard output, and its end.
std::pair<std::string, Ended> capture(const Command& command);

struct Activity {
    long voluntarySwitches = 0; // every thread's, summed
    long ticks = 0; // utime + stime
    long peakKiB = 0; // VmHWM
};
Activity activityOf(pid_t pid);

} // namespace bench
