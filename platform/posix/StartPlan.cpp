#include "platform/posix/StartPlan.h"

#include "platform/posix/Descriptor.h"
#include "platform/posix/KernelFile.h"
#include "platform/posix/RunningExecutable.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr long exfatMagic = 0x2011BAB0;
constexpr long ntfsMagic = 0x5346544e; // the old driver
constexpr long ntfs3Magic = 0x7366746e;

StartPlan direct(const String& path)
{
    return { path, { path }, 0 };
}

StartPlan refused(int error)
{
    return { {}, {}, error };
}

// The options the file system holding `status` was mounted with, as the
// kernel shows them in /proc/self/mountinfo; empty when it cannot tell.
String superOptionsOf(const struct stat& status)
{
    const String table = readKernelFile("/proc/self/mountinfo");
    // "id parent major:minor root point options [optional...] - type source super-options"
    const String device = std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::string_view rest = table;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto third = line.find(' ', line.find(' ') + 1);
        if (third == std::string_view::npos || line.substr(third + 1, device.size() + 1) != device + " ")
            continue;
        auto last = line.rfind(' ');
        return String(line.substr(last + 1));
    }
    return {};
}

std::string_view optionValue(std::string_view options, std::string_view name)
{
    while (!options.empty()) {
        auto end = options.find(',');
        auto option = options.substr(0, end);
        options.remove_prefix(end == std::string_view::npos ? options.size() : end + 1);
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')
            return option.substr(name.size() + 1);
        if (option == name)
            return option;
    }
    return {};
}

// An ISO 9660 file system records modes only in its Rock Ridge entries.
// Without them the kernel gives every file the mount's fmode (udisks: 0400)
// and every folder its dmode, and says "norock" when the mount chose to
// ignore them. Folder link counts tell nothing: tools record 1 either way.
bool isoWithoutRockRidge(const String& path)
{
    struct stat file {};
    struct stat folder {};
    if (::stat(path.c_str(), &file) != 0 || ::stat(stringByDeletingLastPathComponent(path).c_str(), &folder) != 0)
        return false;
    auto options = superOptionsOf(file);
    if (!optionValue(options, "norock").empty())
        return true;
    auto modeIs = [&](std::string_view option, mode_t mode) {
        auto value = optionValue(options, option);
        unsigned long given = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), given, 8);
        return !value.empty() && error == std::errc() && end == value.data() + value.size() && (mode & 07777) == given;
    };
    // A Rock Ridge medium whose maker chose exactly these modes for both is
    // taken for one without: starting its file through the loader is then
    // the lesser harm.
    return modeIs("fmode", file.st_mode) && modeIs("dmode", folder.st_mode);
}

// Whether the file system that holds `path` records no run permission,
// so that a missing bit says nothing of what the medium's maker meant.
bool recordsNoRunPermission(const String& path)
{
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0)
        return false;
    switch (system.f_type) {
    case MSDOS_SUPER_MAGIC:
    case exfatMagic:
    case ntfsMagic:
    case ntfs3Magic:
        return true;
    case ISOFS_SUPER_MAGIC:
        return isoWithoutRockRidge(path);
    default:
        return false;
    }
}

// The interpreter, its argument if the line has one, then the script.
StartPlan scriptStart(const String& path, std::string_view head)
{
    auto line = readScriptLine(head);
    if (line.error)
        return refused(line.error);
    // The kernel opens an empty name as its working folder, which it
    // cannot run; execve itself would say ENOENT.
    if (line.interpreter.empty())
        return refused(EACCES);
    StartPlan plan { line.interpreter, { line.interpreter }, 0 };
    if (line.argument)
        plan.arguments.push_back(*line.argument);
    plan.arguments.push_back(path);
    return plan;
}

std::size_t readFileAt(void* context, std::uint64_t offset, void* buffer, std::size_t size)
{
    const int fd = *static_cast<int*>(context);
    std::size_t done = 0;
    while (done < size) {
        auto count = ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

// A link to the launcher in the installer's place would start another
// launcher, which finds the same installer and starts another in turn,
// until the system runs out of processes.
bool isRunningExecutable(const struct stat& file)
{
    const String running = runningExecutablePath();
    struct stat self {};
    return !running.empty() && ::stat(running.c_str(), &self) == 0 && self.st_dev == file.st_dev && self.st_ino == file.st_ino;
}

} // namespace

StartPlan planIndirectStart(const String& path, std::string_view head, ReadAt readAt, void* context)
{
    if (head.starts_with("#!"))
        return scriptStart(path, head);
    if (head.size() >= SELFMAG && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0) {
        auto start = loaderStartFor(head, readAt, context);
        if (start.error)
            return refused(start.error);
        return { start.loader, { start.loader, path }, 0 };
    }
    return refused(EACCES);
}

StartPlan planIndirectStart(const String& path)
{
    // O_NONBLOCK: a FIFO in the installer's place must not hold us up.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return refused(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refused(EACCES);
    char head[executableHeadSize];
    int fd = file.get();
    auto length = readFileAt(&fd, 0, head, sizeof head);
    return planIndirectStart(path, std::string_view(head, length), readFileAt, &fd);
}

StartPlan planStart(const String& path)
{
    if (path.find('\0') != String::npos)
        return refused(ENOENT);
    struct statvfs mount {};
    if (::statvfs(path.c_str(), &mount) != 0)
        return refused(errno);
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return refused(errno);
    if (isRunningExecutable(target))
        return refused(ELOOP);
    // Through the loader, a refusal here would come only from inside the
    // child after a successful start, and look like an installer that ran.
    if (mount.f_flag & ST_NOEXEC)
        return refused(EACCES);
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 || !recordsNoRunPermission(path))
        return direct(path);

    return planIndirectStart(path);
}

} // namespace platform
