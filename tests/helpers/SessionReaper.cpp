#include "helpers/SessionReaper.h"

#include "helpers/MarkedProcesses.h"

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace helpers {

namespace {
std::string newMark()
{
    static std::atomic<unsigned> sessions { 0 };
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return std::string(sessionMarkName) + "=" + std::to_string(::getpid()) + "-" + std::to_string(++sessions) + "-" + std::to_string(now);
}
} // namespace

SessionReaper::SessionReaper(std::vector<std::string> folders)
    : _mark(newMark())
{
    PipedProcess::Options options;
    options.arguments = { _mark };
    options.arguments.insert(options.arguments.end(), folders.begin(), folders.end());
    // Its standard input is the pipe whose end tells it that we have gone.
    options.pipeInput = true;
    // A test run inside a session of another test (or a test of the
    // helpers) must not mark its reaper.
    options.unset = { sessionMarkName };
    _reaper = std::make_unique<PipedProcess>(SESSION_REAPER, options);
}

SessionReaper::~SessionReaper()
{
    _reaper->closeInput();
    _reaper->waitFor(std::chrono::seconds(30));
}

void SessionReaper::endProcesses() const
{
    killMarked(_mark);
}

void SessionReaper::endingThemselves(const std::vector<pid_t>& processes) const
{
    for (auto pid : processes)
        _reaper->writeLine(std::to_string(pid));
}

} // namespace helpers
