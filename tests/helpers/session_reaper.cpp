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
// until SIGTERM, taking each line as the id of a process of the session
// that the test is about to end itself; then SIGKILLs every process whose environment holds ENTRY
// (NAME=value), until none is left, removes the X lock files of those it
// killed or was told of and each FOLDER with all it holds,
// and ends: with 0, or 1 when processes were still coming after ten seconds.

#include "helpers/MarkedProcesses.h"
#include "helpers/TempDir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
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
    // The test may name processes of the session on the way, a line each,
    // before it kills them itself: it may be killed in turn before it has
    // removed their lock files.
    std::vector<pid_t> ended;
    std::string told;
    char buffer[256];
    for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(got));
        for (auto end = told.find('\n'); end != std::string::npos; end = told.find('\n')) {
            ended.push_back(static_cast<pid_t>(std::atol(told.c_str())));
            told.erase(0, end + 1);
        }
    }
    bool none = helpers::killMarked(argv[1], &ended);
    helpers::removeXLocksOf(ended);
    for (int i = 2; i < argc; ++i)
        helpers::TempDir::removeTree(argv[i]);
    return none ? 0 : 1;
}
