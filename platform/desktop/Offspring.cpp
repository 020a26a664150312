#include "platform/desktop/Offspring.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::desktop {

namespace {
// The parent of `pid`, read from /proc/PID/stat; 0 when it is unknown.
pid_t parentOf(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const auto got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // The command name stands in parentheses and may itself hold spaces
    // and parentheses: the fields go on after the last ')'.
    const char* end = std::strrchr(text, ')');
    if (!end)
        return 0;
    char state;
    int parent;
    if (std::sscanf(end + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return parent;
}
} // namespace

bool descendsFromUs(pid_t pid)
{
    const pid_t us = ::getpid();
    // Deep enough for any chain of shells and helpers an installer makes;
    // a bound all the same, as pids are reused while we read.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == us)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

} // namespace platform::desktop
