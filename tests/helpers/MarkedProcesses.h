#pragma once

// Processes told apart by an entry in their environment, which whatever
// they start inherits, in a new session or a new process group, a double
// fork or a service a bus started: the one sign of a desktop session's
// processes that survives the test that made them (and with it their
// parent) being killed. Shared by SessionReaper and the reaper program.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace helpers {

// The name of the entry; its value names one session.
inline constexpr const char* sessionMarkName = "OBERLUNE_TEST_SESSION";

// Whether the environment of process `pid` (as /proc names it) holds
// `entry`, whole. One that ended, or that we may not read, does not.
inline bool environmentHolds(const char* pid, std::string_view entry)
{
    // Read with read(2): a process may end between the listing and the read.
    int fd = ::open((std::string("/proc/") + pid + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[8192];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        if (std::string_view(text).substr(at, end - at) == entry)
            return true;
        at = end + 1;
    }
    return false;
}

// SIGKILLs every process (but this one) whose environment holds `entry`,
// and again, since they may be starting more, until none is left or ten
// seconds have gone; whether none is left. A process that has ended but
// is not yet reaped no longer shows its environment.
inline bool killMarked(std::string_view entry, std::vector<pid_t>* killed = nullptr)
{
    const auto self = std::to_string(::getpid());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        DIR* processes = ::opendir("/proc");
        if (!processes)
            return false;
        int found = 0;
        while (auto* item = ::readdir(processes)) {
            if (item->d_name[0] < '0' || item->d_name[0] > '9' || self == item->d_name)
                continue;
            if (environmentHolds(item->d_name, entry)) {
                auto pid = static_cast<pid_t>(std::stol(item->d_name));
                ::kill(pid, SIGKILL);
                if (killed)
                    killed->push_back(pid);
                ++found;
            }
        }
        ::closedir(processes);
        if (found == 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The lock files (/tmp/.X<n>-lock) of the X servers among `ended`, whose
// own removal SIGKILL forestalled; a lock that names a process that has
// gone is free for the next server to take, but one per killed session
// piles up. Moved aside before it is read, so that a lock another server
// has just put in its place is never the one removed.
inline void removeXLocksOf(const std::vector<pid_t>& ended)
{
    DIR* folder = ::opendir("/tmp");
    if (!folder)
        return;
    std::vector<std::string> locks;
    while (auto* item = ::readdir(folder)) {
        std::string_view name = item->d_name;
        if (name.size() < 8 || name.substr(0, 2) != ".X" || name.substr(name.size() - 5) != "-lock")
            continue;
        auto number = name.substr(2, name.size() - 7);
        if (number.find_first_not_of("0123456789") == std::string_view::npos)
            locks.emplace_back(name);
    }
    ::closedir(folder);
    for (const auto& name : locks) {
        auto path = "/tmp/" + name;
        auto aside = path + ".ended-" + std::to_string(::getpid());
        char text[16] {};
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        auto got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        auto pid = static_cast<pid_t>(std::atol(text));
        bool ours = false;
        for (auto one : ended)
            ours = ours || one == pid;
        if (!ours || ::rename(path.c_str(), aside.c_str()) != 0)
            continue;
        fd = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
        std::memset(text, 0, sizeof text);
        got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0)
            ::close(fd);
        // Another server's after all: back where it was.
        if (got <= 0 || static_cast<pid_t>(std::atol(text)) != pid)
            ::link(aside.c_str(), path.c_str());
        ::unlink(aside.c_str());
    }
}

} // namespace helpers
