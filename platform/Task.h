#pragma once

#include "platform/Object.h"
#include "platform/Path.h"

#include <memory>
#include <sys/types.h>

namespace platform {

class Pipe;
class PipeDrain;
class ChildWatch;
class ExecutableLock;
class SignalRelay;
enum class ChildWatchMechanism : int;

// A child process that runs one executable directly (no shell), with argv
// holding only its path. Standard input and error, the environment and the
// working folder are the launcher's own; standard output goes where
// setStandardOutput says, else it is the launcher's too. The child inherits
// no other descriptor.
class Task : public Object {
public:
    Task();
    // Sees the child's end the given way (platform/ChildWatch.h); the
    // default picks the best this system has.
    explicit Task(ChildWatchMechanism mechanism);
    // Reaps a child that was started and never waited for.
    ~Task() override;

    void setLaunchPath(String path);
    // The pipe must outlive the task's wait.
    void setStandardOutput(Pipe& pipe);

    // Starts the child. A child that cannot be started (missing, not
    // runnable, the running program itself, no pipe, no resources) ends the
    // launcher at once with status 127 when the executable does not exist
    // and 126 otherwise, the statuses a shell gives for the same failures.
    // A task starts its child once; later calls do nothing.
    //
    // While another task, in this process or another, runs a child from
    // the same executable file, nothing is started: the task has ended at
    // once, and its standard output is empty (posix/ExecutableLock.h).
    void launch();

    // Runs the main run loop until the child has ended and been reaped.
    // Meanwhile output into the standard-output pipe is drained and
    // discarded, so the child never blocks on a full pipe; what arrives
    // after the last drain stays for the caller to read. SIGTERM, SIGINT,
    // SIGHUP and SIGQUIT sent to this process are passed on to the child
    // rather than ending the wait (posix/SignalRelay.h).
    void waitUntilExit();

    bool isRunning() const;
    pid_t processIdentifier() const { return _pid; }

private:
    ChildWatchMechanism _mechanism;
    String _launchPath;
    Pipe* _standardOutput = nullptr;
    pid_t _pid = -1;
    bool _launched = false;
    std::unique_ptr<PipeDrain> _drain;
    std::unique_ptr<ChildWatch> _watch;
    std::unique_ptr<ExecutableLock> _lock;
    std::unique_ptr<SignalRelay> _relay;
};

} // namespace platform
