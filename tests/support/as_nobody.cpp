// Runs a program as the unprivileged user nobody (65534), in a process
// group of its own, with at most LIMIT processes for that user:
//   as_nobody LIMIT PROGRAM [ARGUMENT...]
// Permission bits then hold for PROGRAM as they do for an ordinary user,
// a runaway chain of processes stops at LIMIT, and the test can end the
// whole tree through the group. Needs root. Ends with status 125 when any
// of it cannot be set or PROGRAM cannot be run.

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: as_nobody LIMIT PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    const uid_t nobody = 65534;
    const rlim_t limit = std::strtoul(argv[1], nullptr, 10);
    const rlimit processes { limit, limit };
    if (::setpgid(0, 0) != 0 || ::setrlimit(RLIMIT_NPROC, &processes) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0
        || ::setuid(nobody) != 0) {
        std::perror("as_nobody");
        return 125;
    }
    ::execv(argv[2], argv + 2);
    std::perror("as_nobody: exec");
    return 125;
}
