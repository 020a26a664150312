#pragma once

// Orphans come to the test while this lives: a child that a program under
// test did not reap shows up here as a zombie once that program has gone.

#include <cerrno>
#include <system_error>

#include <sys/prctl.h>
#include <sys/wait.h>

namespace helpers {

class Subreaper {
public:
    Subreaper()
    {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
    }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;

    // An ended child nobody has reaped; reaps it.
    static bool zombieLeft()
    {
        int status;
        return ::waitpid(-1, &status, WNOHANG) > 0;
    }
    // Any child at all, running or ended.
    static bool childLeft()
    {
        int status;
        return !(::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
    }
};

} // namespace helpers
