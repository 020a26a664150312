#include "helpers/PipedProcess.h"
#include "helpers/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace helpers {

namespace {
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

Read readMore(int fd, std::string& text, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Read::Late;
        char chunk[4096];
        auto count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Read::End;
        text.append(chunk, static_cast<std::size_t>(count));
        return Read::More;
    }
}

std::optional<std::string> readToEnd(int fd, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        switch (readMore(fd, text, deadline)) {
        case Read::More:
            continue;
        case Read::End:
            return text;
        case Read::Late:
            return std::nullopt;
        }
    }
}

Finished runToEnd(const std::string& path, const PipedProcess::Options& options, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    PipedProcess process(path, options);
    Finished finished;
    if (options.pipeOutput) {
        auto output = process.readToEnd(limit);
        if (!output)
            return finished;
        finished.output = std::move(*output);
    }
    finished.status = process.waitFor(std::chrono::milliseconds(remainingMs(deadline)));
    return finished;
}

PipedProcess::PipedProcess(const std::string& path, const Options& options)
{
    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };
    if ((options.pipeInput && pipe2(input, O_CLOEXEC) != 0) || (options.pipeOutput && pipe2(output, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));

    Spawn spawn(path, options.arguments, options.environment, options.unset);
    if (options.pipeInput)
        spawn.redirect(STDIN_FILENO, input[0]);
    else
        spawn.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (options.pipeOutput)
        spawn.redirect(STDOUT_FILENO, output[1]);
    else
        spawn.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    if (!options.errorLog.empty())
        spawn.open(STDERR_FILENO, options.errorLog, O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (int fd : options.keepOpen)
        spawn.keepOpen(fd);
    if (!options.workingFolder.empty())
        spawn.workIn(options.workingFolder);

    try {
        _pid = spawn.start();
    } catch (...) {
        for (int fd : { input[0], input[1], output[0], output[1] })
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    // The child's ends are the child's alone now.
    if (options.pipeInput)
        ::close(input[0]);
    if (options.pipeOutput)
        ::close(output[1]);
    _input = input[1];
    _output = output[0];
    _pidfd = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
}

PipedProcess::~PipedProcess()
{
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        int status;
        ::waitpid(_pid, &status, 0);
    }
    for (int fd : { _pidfd, _input, _output })
        if (fd >= 0)
            ::close(fd);
}

bool PipedProcess::writeLine(std::string_view line)
{
    if (_input < 0)
        return false;
    std::string text = std::string(line) + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
        // A reader that is gone shows as an error here, before a write
        // could raise SIGPIPE in the test.
        pollfd p { _input, POLLOUT, 0 };
        if (::poll(&p, 1, 20000) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
        auto count = ::write(_input, rest.data(), rest.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void PipedProcess::closeInput()
{
    if (_input >= 0)
        ::close(_input);
    _input = -1;
}

std::optional<std::string> PipedProcess::readLine(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto end = _buffered.find('\n');
        if (end != std::string::npos) {
            auto line = _buffered.substr(0, end);
            _buffered.erase(0, end + 1);
            return line;
        }
        if (_output < 0 || readMore(_output, _buffered, deadline) != Read::More)
            return std::nullopt;
    }
}

std::optional<std::string> PipedProcess::readToEnd(std::chrono::milliseconds limit)
{
    if (_output < 0)
        throw std::logic_error("readToEnd without pipeOutput");
    auto rest = helpers::readToEnd(_output, limit);
    if (!rest)
        return std::nullopt;
    ::close(_output);
    _output = -1;
    return std::exchange(_buffered, {}) + *rest;
}

std::optional<int> PipedProcess::waitFor(std::chrono::milliseconds limit)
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
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    if (::waitpid(_pid, &status, 0) == _pid)
        _status = status;
    return _status;
}

void PipedProcess::signal(int number)
{
    if (_pid > 0 && !_status)
        ::kill(_pid, number);
}

void PipedProcess::stop(std::chrono::milliseconds grace)
{
    signal(SIGTERM);
    if (!waitFor(grace)) {
        signal(SIGKILL);
        waitFor(std::chrono::seconds(20));
    }
}

} // namespace helpers
