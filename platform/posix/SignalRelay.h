#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/RunLoop.h"

#include <csignal>
#include <functional>

namespace platform {

// Passes the signals that ask a program to stop (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) on to the child while it runs, so that the launcher goes on
// waiting and ends with its child, as if the child had been started in the
// launcher's place. Without it a session manager, `kill` or a closed
// terminal would end the launcher alone and leave the child writing into a
// pipe nobody reads.
//
// From construction until destruction those signals are blocked and read
// from a signal descriptor in the loop; no handler is ever installed, so
// the child starts with the dispositions it would have had anyway. Signals
// this process was told to ignore stay ignored and are not taken. Those
// still unread when the relay goes are dropped: the child has ended, and
// the launcher with it.
//
// A signal the kernel raised for the whole process group (a terminal's ^C
// and ^\, the hangup of an orphaned group) has reached the child already
// and is not passed on. The kernel's hangup of a session's
// leader reaches the leader alone, so a launcher that leads its session
// passes that one on.
//
// The limit accepted: a signal that a process sends to the whole group
// (`kill -TERM -PGID`, a shell hanging up its jobs) or to each process in
// turn (a session manager ending everything at logout) looks here just
// like one sent to the launcher alone, and reaches the child twice.
//
// Should the system refuse the descriptor, nothing is blocked and these
// signals end the launcher as they would without a relay.
class SignalRelay {
public:
    using Deliver = std::function<void(int number)>;

    SignalRelay(RunLoop& loop, Deliver deliver);
    ~SignalRelay();
    SignalRelay(const SignalRelay&) = delete;
    SignalRelay& operator=(const SignalRelay&) = delete;

    bool isRelaying() const { return static_cast<bool>(_watch); }

private:
    void takeSignals();
    void release();

    Deliver _deliver;
    // The signals read here, and those of them that were ours to block.
    sigset_t _taken;
    sigset_t _blockedHere;
    bool _leadsSession;
    Descriptor _descriptor;
    RunLoop::Watch _watch;
};

} // namespace platform
