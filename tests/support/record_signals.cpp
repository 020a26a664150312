// An installer stand-in that writes down every SIGTERM, SIGINT, SIGHUP and
// SIGQUIT it receives, and whether its standard output still has a reader
// after each, until it is released. Everything goes into the folder that
// RECORD_TO names:
//   ready     made once the signals are caught, so none can end it unseen;
//   received  one line a signal: "NAME CODE SENDER OUTPUT", with the
//             signal's si_code and si_pid, and "ok" or the error of a line
//             written to standard output right after;
//   release   made by the test: the program writes a last line to standard
//             output, notes its fate as "released OUTPUT" and ends with 0.
// It also ends, with 3, once the folder has gone: a launcher that did not
// wait for it leaves it behind when the test is over.
// It keeps the signals blocked and takes them with sigtimedwait, so no
// handler runs and none is counted twice.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder;

void append(const std::string& name, const std::string& line)
{
    int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        std::_Exit(2);
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::_Exit(2);
    ::close(fd);
}

std::string writeOutput(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
        return "ok";
    const char* name = strerrorname_np(errno);
    return name ? name : "error";
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

int main()
{
    const char* recordTo = std::getenv("RECORD_TO");
    if (!recordTo)
        return 2;
    folder = recordTo;

    sigset_t caught;
    sigemptyset(&caught);
    for (int number : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
        sigaddset(&caught, number);
    if (sigprocmask(SIG_BLOCK, &caught, nullptr) != 0)
        return 2;
    // A reader gone shows as EPIPE in the record rather than as death.
    std::signal(SIGPIPE, SIG_IGN);
    append("ready", "");

    while (!exists(folder + "/release")) {
        if (!exists(folder))
            return 3;
        const timespec poll { 0, 20'000'000 };
        siginfo_t info {};
        int number = sigtimedwait(&caught, &info, &poll);
        if (number < 0)
            continue;
        const char* name = sigabbrev_np(number);
        append("received",
            std::string(name) + " " + std::to_string(info.si_code) + " " + std::to_string(info.si_pid) + " " + writeOutput(name));
    }
    append("received", "released " + writeOutput("released"));
    return 0;
}
