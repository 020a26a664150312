#include "platform/posix/ChildWatch.h"

#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {
int openProcessDescriptor(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

sigset_t childSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return set;
}
} // namespace

ChildWatch::ChildWatch(RunLoop& loop, ChildWatchMechanism mechanism)
    : _loop(loop)
    , _mechanism(mechanism)
{
    if (mechanism != ChildWatchMechanism::ChildSignal) {
        // One on ourselves shows whether the kernel has them. Kept until the
        // child's is opened, it also holds a free descriptor number for it.
        _descriptor = Descriptor(openProcessDescriptor(getpid()));
        if (_descriptor) {
            _mechanism = ChildWatchMechanism::ProcessDescriptor;
            _ready = true;
            return;
        }
        if (errno != ENOSYS || mechanism == ChildWatchMechanism::ProcessDescriptor)
            return;
    }
    _mechanism = ChildWatchMechanism::ChildSignal;
    _ready = blockChildSignal();
}

ChildWatch::~ChildWatch()
{
    if (_pid >= 0 && !_ended)
        reap(0);
    else
        finish();
}

bool ChildWatch::blockChildSignal()
{
    // A parent that ignores SIGCHLD is sent none: the system reaps its
    // children unannounced. The default ignores it too, but sends it.
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) != 0)
        return false;
    if (current.sa_handler == SIG_IGN) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        if (sigaction(SIGCHLD, &byDefault, nullptr) != 0)
            return false;
        _previousChildAction = current;
    }

    // Blocked before the child starts, its end stays pending for the
    // signal descriptor however soon it comes.
    const sigset_t childSignal = childSignalSet();
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &childSignal, &previous) != 0)
        return false;
    _unblockChildSignal = !sigismember(&previous, SIGCHLD);
    _descriptor = Descriptor(signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK));
    return static_cast<bool>(_descriptor);
}

void ChildWatch::follow(pid_t pid)
{
    _pid = pid;
    if (_mechanism == ChildWatchMechanism::ProcessDescriptor) {
        _descriptor.reset();
        _descriptor = Descriptor(openProcessDescriptor(pid));
        // Without one, waitForEnd falls back to waiting outside the loop.
        if (_descriptor)
            _watch = _loop.watch(_descriptor.get(), { .readable = [this] { reap(WNOHANG); }, .interruptsDirectWaits = true });
        return;
    }
    _watch = _loop.watch(_descriptor.get(), { .readable = [this] { takeSignals(); }, .interruptsDirectWaits = true });
    // Its signal may have come, and been read, before the watch existed;
    // the child's own state is what counts.
    reap(WNOHANG);
}

void ChildWatch::waitForEnd()
{
    if (_pid < 0 || _ended)
        return;
    if (_watch)
        _loop.runUntil([this] { return _ended; });
    else
        reap(0);
}

void ChildWatch::signal(int number) const
{
    if (_pid >= 0 && !_ended)
        ::kill(_pid, number);
}

void ChildWatch::takeSignals()
{
    // All of them, or the loop would wake again at once for the rest.
    signalfd_siginfo info;
    while (read(_descriptor.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    reap(WNOHANG);
}

void ChildWatch::reap(int options)
{
    for (;;) {
        const pid_t result = waitpid(_pid, nullptr, options);
        if (result == 0)
            return; // still running: the signal was for another child
        if (result < 0 && errno == EINTR)
            continue;
        // Reaped; or ECHILD, the system having reaped it for a parent that
        // ignores SIGCHLD. Any other failure would only repeat on every wake.
        break;
    }
    _ended = true;
    finish();
}

void ChildWatch::finish()
{
    _watch.reset();
    _descriptor.reset();
    if (_unblockChildSignal) {
        // A SIGCHLD still pending arrives now and, left at its default, is
        // ignored.
        const sigset_t childSignal = childSignalSet();
        pthread_sigmask(SIG_UNBLOCK, &childSignal, nullptr);
        _unblockChildSignal = false;
    }
    if (_previousChildAction) {
        sigaction(SIGCHLD, &*_previousChildAction, nullptr);
        _previousChildAction.reset();
    }
}

} // namespace platform
