#pragma once

// A child process the test talks to: lines to its standard input, lines
// or all of its standard output, an environment of the test's own plus
// changes. Every wait has a limit; a process still running at the end is
// killed and reaped. Spawn.h starts it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

namespace helpers {

class PipedProcess {
public:
    struct Options {
        std::vector<std::string> arguments = {}; // after argv[0]
        std::vector<std::string> environment = {}; // NAME=value, over the test's own
        std::vector<std::string> unset = {}; // names removed from the test's own
        bool pipeInput = false; // else /dev/null
        bool pipeOutput = false; // else /dev/null
        std::string errorLog = {}; // file for standard error; empty: the test's own
        std::vector<int> keepOpen = {}; // descriptors the child inherits beyond 0..2
        std::string workingFolder = {}; // empty: the test's own
    };

    PipedProcess(const std::string& path, const Options& options);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }

    // False when the child no longer reads.
    bool writeLine(std::string_view line);
    void closeInput();
    // The next line without its newline; no value at end of output or when
    // `limit` runs out first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // All the rest of the output, once every writer has closed it; no value
    // when `limit` runs out first.
    std::optional<std::string> readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The wait status once the process has ended within `limit`. Without a
    // process descriptor (valgrind does not know the call) it asks now and
    // then instead.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    bool isRunning() { return !waitFor(std::chrono::milliseconds(0)); }
    void signal(int number);
    // SIGTERM, then SIGKILL if it is still there after `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t _pid = -1;
    int _pidfd = -1;
    int _input = -1;
    int _output = -1;
    std::string _buffered;
    std::optional<int> _status;
};

inline bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A program run to its end: its wait status, none when it was still running
// after `limit` (it is killed then), and with `pipeOutput` all it wrote to
// standard output.
struct Finished {
    std::optional<int> status;
    std::string output;
};
Finished runToEnd(const std::string& path, const PipedProcess::Options& options = {},
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Appends to `text` what `fd` has next, waiting for it until `deadline`:
// More when something came, End at the end of input (or when reading
// fails), Late when the deadline came first.
enum class Read { More, End, Late };
Read readMore(int fd, std::string& text, std::chrono::steady_clock::time_point deadline);

// All that `fd` gives until every writer has closed it; no value when
// `limit` runs out first.
std::optional<std::string> readToEnd(int fd, std::chrono::milliseconds limit);

} // namespace helpers
