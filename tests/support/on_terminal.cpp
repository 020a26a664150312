// Runs a program as a terminal emulator runs its command: as the leader of
// a new session whose controlling terminal is TERMINAL (a pseudo-terminal's
// other end), with TERMINAL as its standard input and error:
//   on_terminal TERMINAL PROGRAM [ARGUMENT...]
// Standard output stays as given. Ends with status 125 when the session or
// the terminal cannot be had or PROGRAM cannot be run.

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: on_terminal TERMINAL PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    if (::setsid() < 0) {
        std::perror("on_terminal: setsid");
        return 125;
    }
    int terminal = ::open(argv[1], O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) {
        std::perror("on_terminal: controlling terminal");
        return 125;
    }
    if (::dup2(terminal, STDIN_FILENO) < 0 || ::dup2(terminal, STDERR_FILENO) < 0) {
        std::perror("on_terminal: dup2");
        return 125;
    }
    if (terminal > STDERR_FILENO)
        ::close(terminal);
    ::execv(argv[2], argv + 2);
    std::perror("on_terminal: exec");
    return 125;
}
