#include "platform/Task.h"

#include "platform/posix/ChildWatch.h"
#include "platform/Pipe.h"
#include "platform/posix/ExecutableLock.h"
#include "platform/posix/PipeDrain.h"
#include "platform/posix/RunLoop.h"
#include "platform/posix/SignalRelay.h"
#include "platform/posix/Spawn.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {
// Carrying on would make a failed start look like an installer that ran
// and ended well.
[[noreturn]] void exitUnstarted(int error)
{
    std::_Exit(error == ENOENT ? 127 : 126);
}
} // namespace

Task::Task()
    : Task(ChildWatchMechanism::Automatic)
{
}

Task::Task(ChildWatchMechanism mechanism)
    : _mechanism(mechanism)
{
}

// The relay goes before the child is reaped, so that no signal is passed on
// after; the watch, going next, reaps a child nobody waited for, and the
// lock is held until then.
Task::~Task()
{
    _relay.reset();
    _watch.reset();
}

void Task::setLaunchPath(String path)
{
    _launchPath = std::move(path);
}

void Task::setStandardOutput(Pipe& pipe)
{
    _standardOutput = &pipe;
}

void Task::launch()
{
    if (_launched)
        return;
    _launched = true;
    auto& loop = RunLoop::main();

    // Everything that can run out is had before the child starts, so that
    // a started child is always watched and drained. The watch's descriptor
    // comes first: the drain can do without one of its own when the
    // descriptor limit is reached, the watch cannot.
    _watch = std::make_unique<ChildWatch>(loop, _mechanism);
    if (!_watch->isReady())
        exitUnstarted(EAGAIN);
    std::optional<int> output;
    if (_standardOutput) {
        output = _standardOutput->fileHandleForWriting().fileDescriptor();
        _drain = std::make_unique<PipeDrain>(loop, _standardOutput->fileHandleForReading().fileDescriptor());
        if (!_drain->isDraining())
            exitUnstarted(EBADF);
    }

    // The lock and the relay each want a descriptor too; without them the
    // child still runs, only as it did before either existed.
    _lock = std::make_unique<ExecutableLock>(_launchPath);
    if (_lock->isHeldElsewhere()) {
        // Another launcher's child runs from this file; a second one would
        // fight it over whatever it installs.
        _lock.reset();
        _drain.reset();
        _watch.reset();
        if (_standardOutput)
            _standardOutput->closeWritingEnd();
        return;
    }
    // Made before the start, so that a signal sent meanwhile waits for the
    // child.
    _relay = std::make_unique<SignalRelay>(loop, [this](int number) { _watch->signal(number); });

    const auto child = spawnChild(_launchPath, output);
    if (child.error != 0)
        exitUnstarted(child.error);
    _pid = child.pid;
    if (_standardOutput)
        _standardOutput->closeWritingEnd();
    _watch->follow(_pid);
    // A wait outside the loop reads no signals: held back, they would only
    // keep the launcher from being ended.
    if (!_watch->isServedByTheLoop())
        _relay.reset();
}

void Task::waitUntilExit()
{
    if (!_watch)
        return;
    _watch->waitForEnd();
    _relay.reset();
    // A launcher started from now on may run the same file again.
    _lock.reset();
    // What the child left in the pipe is the caller's now.
    _drain.reset();
}

bool Task::isRunning() const
{
    return _watch && !_watch->hasEnded();
}

} // namespace platform
