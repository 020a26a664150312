#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace platform {

// A thread that starts with every signal blocked: signals stay with the
// main thread, which takes them from descriptors while they are blocked
// there, so that none is delivered to a thread that waits in a library
// call (a blocking connect, a handshake). Throws std::system_error as
// std::thread does; the caller's own mask is as it was either way.
template <class Work>
std::thread startSignalFreeThread(Work&& work)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    struct Restore {
        sigset_t& previous;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    } restore { previous };
    return std::thread(std::forward<Work>(work));
}

} // namespace platform
