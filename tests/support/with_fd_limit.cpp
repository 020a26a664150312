// Runs a program with a lower limit on open descriptors, as a stingy
// session or service manager would start it:
//   with_fd_limit LIMIT PROGRAM [ARGUMENT...]
// The limit holds for PROGRAM from its very first instruction, and PROGRAM
// gets only the standard descriptors, whatever the test runner left open,
// so that the limit means the same everywhere. Ends with status 125 when
// the limit cannot be set or PROGRAM cannot be run.

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: with_fd_limit LIMIT PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    rlim_t limit = std::strtoul(argv[1], nullptr, 10);
    rlimit wanted { limit, limit };
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        std::perror("with_fd_limit: setrlimit");
        return 125;
    }
    ::closefrom(3);
    ::execv(argv[2], argv + 2);
    std::perror("with_fd_limit: exec");
    return 125;
}
