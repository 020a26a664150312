#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace platform {

// How the end of a child reaches the run loop.
enum class ChildWatchMechanism : int {
    // A process descriptor where the kernel has them, else SIGCHLD.
    Automatic,
    // A process descriptor, readable once the child has ended.
    ProcessDescriptor,
    // SIGCHLD, kept blocked and read from a signal descriptor.
    ChildSignal,
};

// Sees one child's end from the run loop and reaps it. It is made before
// the child is started, so that nothing the child does can slip by, and
// told the child's id once the child runs.
//
// With SIGCHLD the signal stays blocked, and at its default action, from
// construction until the child is reaped; only one such watch may be open
// at a time.
class ChildWatch {
public:
    explicit ChildWatch(RunLoop& loop, ChildWatchMechanism mechanism = ChildWatchMechanism::Automatic);
    // Reaps a child that has not ended, waiting for it if need be.
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // False when the mechanism is missing here or its resources were
    // refused; no child should be started then.
    bool isReady() const { return _ready; }

    // Watches `pid`, a child of ours started since construction.
    void follow(pid_t pid);

    // Returns once the child has ended and been reaped, serving the loop
    // meanwhile. Should the loop have refused the watch, it waits for the
    // child without serving the loop rather than not at all.
    void waitForEnd();

    bool hasEnded() const { return _ended; }
    // Whether the loop will see the child's end: false once it has ended,
    // and when waitForEnd would have to wait for it outside the loop.
    bool isServedByTheLoop() const { return static_cast<bool>(_watch); }

    // Sends the child signal `number`, unless it has been reaped: until
    // then its id cannot have passed to another process.
    void signal(int number) const;

private:
    bool blockChildSignal();
    void takeSignals();
    void reap(int options);
    void finish();

    RunLoop& _loop;
    ChildWatchMechanism _mechanism;
    bool _ready = false;
    Descriptor _descriptor;
    RunLoop::Watch _watch;
    pid_t _pid = -1;
    bool _ended = false;
    // Whether SIGCHLD was ours to block, and so ours to unblock.
    bool _unblockChildSignal = false;
    // What SIGCHLD did before, when we had to change it.
    std::optional<struct sigaction> _previousChildAction;
};

} // namespace platform
