#pragma once

// What the kernel tells about a running process under /proc: how busy it
// has been, whether it sleeps, what it holds open, how much memory it has.
// Reading the ticks or state of a process that has gone throws, so that a
// launcher which died is not taken for an idle one.

#include "helpers/Files.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace helpers {

inline std::string procPath(pid_t pid, std::string_view name)
{
    return "/proc/" + std::to_string(pid) + "/" + std::string(name);
}

inline std::string procFile(pid_t pid, std::string_view name)
{
    return readFile(procPath(pid, name));
}

// The fields of /proc/<pid>/stat from the state on, numbered from 3 as the
// kernel documents them. The name before them may hold spaces and
// parentheses of its own, so they start after the last ')'.
inline std::vector<std::string> statFields(pid_t pid)
{
    auto stat = procFile(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("no process " + std::to_string(pid));
    std::istringstream in(stat.substr(close + 1));
    std::vector<std::string> fields(3);
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// Time on a processor, user and system, in clock ticks (usually 100 a second).
inline long cpuTicks(pid_t pid)
{
    auto fields = statFields(pid);
    return std::stol(fields.at(14)) + std::stol(fields.at(15));
}

// 'S' while it sleeps, 'R' while it runs, 'Z' once it has ended unreaped.
inline char processState(pid_t pid)
{
    return statFields(pid).at(3).at(0);
}

// A field of /proc/<pid>/status, such as "VmRSS" (in kB) or
// "voluntary_ctxt_switches"; -1 when it is not there.
inline long statusField(pid_t pid, std::string_view name)
{
    std::istringstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Every time it was put to sleep or off the processor: a process that is
// really idle does not add to it.
inline long contextSwitches(pid_t pid)
{
    return statusField(pid, "voluntary_ctxt_switches") + statusField(pid, "nonvoluntary_ctxt_switches");
}

// Less than a third of one processor for a second: a loop spinning on a
// closed pipe or a dead connection takes all of it.
inline bool idleForASecond(pid_t pid)
{
    auto before = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return cpuTicks(pid) - before < 30;
}

// The numbers of its open descriptors; for the test's own process, without
// the one this reads the folder through.
inline std::set<int> descriptorNumbers(pid_t pid)
{
    std::set<int> numbers;
    auto folder = procPath(pid, "fd");
    if (DIR* fds = ::opendir(folder.c_str())) {
        while (auto* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.')
                numbers.insert(std::atoi(entry->d_name));
        }
        if (pid == ::getpid())
            numbers.erase(::dirfd(fds));
        ::closedir(fds);
    }
    return numbers;
}

// What descriptor `fd` refers to: a path, "pipe:[…]", "socket:[…]".
inline std::string descriptorTarget(pid_t pid, int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink(procPath(pid, "fd/" + std::to_string(fd)), error).string();
}

// What all its open descriptors refer to, sorted.
inline std::vector<std::string> openDescriptors(pid_t pid)
{
    std::vector<std::string> targets;
    for (int fd : descriptorNumbers(pid))
        targets.push_back(descriptorTarget(pid, fd));
    std::sort(targets.begin(), targets.end());
    return targets;
}

inline bool holdsSocket(pid_t pid)
{
    auto targets = openDescriptors(pid);
    return std::any_of(targets.begin(), targets.end(), [](const std::string& target) { return target.starts_with("socket:"); });
}

// Holding a socket, and then not woken for a fifth of a second: a launcher
// that has connected to its desktop, read what the desktop listed first
// and sleeps, listening. False when it has not settled within `limit`.
inline bool waitUntilSettled(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holdsSocket(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (std::chrono::steady_clock::now() < deadline) {
        auto before = contextSwitches(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (contextSwitches(pid) == before)
            return true;
    }
    return false;
}

} // namespace helpers
