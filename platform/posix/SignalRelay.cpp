#include "platform/posix/SignalRelay.h"

#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int relayedSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

bool ignored(int number)
{
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

// Whether the kernel gave the signal to every process of the group, the
// child included. Sent by a process to us, or by the kernel to a session's
// leader on hangup, it reached no one else.
bool reachedTheChildToo(const signalfd_siginfo& info, bool leadsSession)
{
    if (info.ssi_code != SI_KERNEL)
        return false;
    return !(info.ssi_signo == SIGHUP && leadsSession);
}

} // namespace

SignalRelay::SignalRelay(RunLoop& loop, Deliver deliver)
    : _deliver(std::move(deliver))
    , _leadsSession(getsid(0) == getpid())
{
    sigemptyset(&_taken);
    sigemptyset(&_blockedHere);
    for (int number : relayedSignals) {
        if (!ignored(number))
            sigaddset(&_taken, number);
    }

    _descriptor = Descriptor(signalfd(-1, &_taken, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!_descriptor)
        return;
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &_taken, &previous) != 0) {
        _descriptor.reset();
        return;
    }
    for (int number : relayedSignals) {
        if (sigismember(&_taken, number) == 1 && sigismember(&previous, number) == 0)
            sigaddset(&_blockedHere, number);
    }
    _watch = loop.watch(_descriptor.get(), { .readable = [this] { takeSignals(); }, .interruptsDirectWaits = true });
    // Blocked with nobody to read them, they would make the launcher deaf
    // to being ended.
    if (!_watch)
        release();
}

SignalRelay::~SignalRelay()
{
    release();
}

void SignalRelay::takeSignals()
{
    // All of them, or the loop would wake again at once for the rest.
    signalfd_siginfo info;
    while (read(_descriptor.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (!reachedTheChildToo(info, _leadsSession))
            _deliver(static_cast<int>(info.ssi_signo));
    }
}

void SignalRelay::release()
{
    _watch.reset();
    if (_descriptor) {
        signalfd_siginfo info;
        while (read(_descriptor.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        _descriptor.reset();
    }
    pthread_sigmask(SIG_UNBLOCK, &_blockedHere, nullptr);
    sigemptyset(&_blockedHere);
}

} // namespace platform
