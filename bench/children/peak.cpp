// Runs argv[1] with the arguments after it, output to /dev/null, and prints
// its peak RSS in KiB and its wait status. The kernel carries a process's
// memory high-water mark across exec, so a program started straight from
// the benchmark would report the benchmark's own; a fresh fork of this
// small program starts it from next to nothing.
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child)
        return 2;
    std::printf("%ld %d\n", usage.ru_maxrss, status);
    return 0;
}
