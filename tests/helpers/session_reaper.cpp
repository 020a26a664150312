// Ends a desktop session of the tests once the test that made it has gone,
// however it went: a test that fails an assertion still runs its
// destructors, but one that ctest stops at its timeout is killed with
// SIGKILL and runs nothing, and its compositor, bus daemons and clients
// would live on, orphaned. This process is not among them: it lives in a
// session of its own and carries no mark.
//
//   session_reaper ENTRY [FOLDER...]
//
// Reads standard input, a pipe whose other end the test alone holds, to
// its end (which comes when the test closes it or ends, however it ends) or
// until SIGTERM; then SIGKILLs every process whose environment holds ENTRY
// (NAME=value), until none is left, removes the X lock files of those it
// killed and each FOLDER with all it holds,
// and ends: with 0, or 1 when processes were still coming after ten seconds.

#include "helpers/MarkedProcesses.h"
#include "helpers/TempDir.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
void stopWaiting(int) { }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: session_reaper ENTRY [FOLDER...]\n");
        return 2;
    }
    // Ctrl-C in a terminal signals the test's whole process group; the
    // reaper is to outlive the test, not go with it.
    ::setsid();
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction term { };
    term.sa_handler = stopWaiting; // no SA_RESTART: the read returns
    ::sigaction(SIGTERM, &term, nullptr);
    char buffer[256];
    for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;)
        if (got < 0)
            break;
    std::vector<pid_t> killed;
    bool ended = helpers::killMarked(argv[1], &killed);
    helpers::removeXLocksOf(killed);
    for (int i = 2; i < argc; ++i)
        helpers::TempDir::removeTree(argv[i]);
    return ended ? 0 : 1;
}
