#include "platform/posix/RunningExecutable.h"

#include "platform/posix/KernelFile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/auxv.h>
#include <unistd.h>

namespace platform {

namespace {

String resolved(const char* name)
{
    if (!name)
        return {};
    std::unique_ptr<char, decltype(&std::free)> full(::realpath(name, nullptr), &std::free);
    return full ? String(full.get()) : String();
}

String linkTarget(const char* link)
{
    String buffer(256, '\0');
    for (;;) {
        auto length = ::readlink(link, buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        // A full buffer may mean a cut-off answer; ask again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

// The kernel writes a newline in a mapped file's name as \012.
String unescapedName(std::string_view name)
{
    String result;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name.substr(at, 4) == "\\012") {
            result += '\n';
            at += 3;
        } else {
            result += name[at];
        }
    }
    return result;
}

// The file mapped at `address`: "start-end perms offset dev inode   name".
String mappedFileHolding(std::uintptr_t address)
{
    auto maps = readKernelFile("/proc/self/maps");
    std::string_view rest = maps;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        std::uintptr_t start = 0, stop = 0;
        auto dash = line.find('-');
        auto space = line.find(' ');
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
            continue;
        std::from_chars(line.data(), line.data() + dash, start, 16);
        std::from_chars(line.data() + dash + 1, line.data() + space, stop, 16);
        if (address < start || address >= stop)
            continue;
        auto name = line.find('/');
        if (name == std::string_view::npos)
            return {};
        return unescapedName(line.substr(name));
    }
    return {};
}

} // namespace

String runningExecutablePath()
{
    // Only a kernel that loaded an interpreter for us says where it put
    // it; otherwise the loader, or a static program, is what it ran.
    if (::getauxval(AT_BASE) == 0) {
        auto mapped = mappedFileHolding(reinterpret_cast<std::uintptr_t>(&runningExecutablePath));
        if (!mapped.empty())
            return mapped;
        // Without /proc: the loader passes the program's name on as argv[0],
        // resolved against the working folder, which the launcher never
        // changes.
        return resolved(program_invocation_name);
    }
    // The kernel's own answer: absolute, every symbolic link resolved.
    auto exe = linkTarget("/proc/self/exe");
    if (!exe.empty())
        return exe;
    // Without /proc: the name the program was started by.
    return resolved(reinterpret_cast<const char*>(::getauxval(AT_EXECFN)));
}

} // namespace platform
