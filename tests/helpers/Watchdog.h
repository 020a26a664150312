#pragma once

#include <csignal>
#include <unistd.h>

namespace helpers {

// A test that hangs ends the process with a message instead of stalling
// the run.
class Watchdog {
public:
    explicit Watchdog(unsigned int seconds = 60)
    {
        struct sigaction action {};
        action.sa_handler = fire;
        sigaction(SIGALRM, &action, nullptr);
        alarm(seconds);
    }
    ~Watchdog() { alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static void fire(int)
    {
        const char message[] = "watchdog: the test hung\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(124);
    }
};

} // namespace helpers
