#include "platform/Bundle.h"

#include "platform/posix/Descriptor.h"
#include "platform/posix/LookFailure.h"
#include "platform/posix/PropertyList.h"
#include "platform/posix/RunningExecutable.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view contentsFolder = "Contents";
constexpr std::string_view executableFolder = "MacOS";
constexpr std::string_view infoFileName = "Info.plist";
constexpr const char* executableKey = "CFBundleExecutable";

// Far above any real Info.plist; keeps a hostile medium from making the
// launcher swallow an arbitrary amount of memory.
constexpr std::size_t infoFileLimit = 16 * 1024 * 1024;

// stat() follows symbolic links, so a link to a folder counts as a folder.
// A path holding a NUL byte names nothing: the system would read only the
// part before it.
bool statPath(std::string_view path, struct stat& status)
{
    if (path.find('\0') != std::string_view::npos)
        return false;
    if (::stat(String(path).c_str(), &status) == 0)
        return true;
    requireAbsence(errno);
    return false;
}

bool isFolder(std::string_view path)
{
    struct stat status {};
    return statPath(path, status) && S_ISDIR(status.st_mode);
}

bool existsAsNonFolder(std::string_view path)
{
    struct stat status {};
    return statPath(path, status) && !S_ISDIR(status.st_mode);
}

String bundlePathForExecutable(const String& executable)
{
    auto executableFolderPath = stringByDeletingLastPathComponent(executable);
    auto contentsPath = stringByDeletingLastPathComponent(executableFolderPath);
    if (lastPathComponent(executableFolderPath) == executableFolder && lastPathComponent(contentsPath) == contentsFolder)
        return stringByDeletingLastPathComponent(contentsPath);
    return executable;
}

// The whole of a regular file of at most `limit` bytes, else no value.
std::optional<String> readSmallFile(std::string_view path, std::size_t limit)
{
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    // O_NONBLOCK so that a FIFO put in the file's place cannot hold the
    // open forever; it has no effect on reading a regular file.
    Descriptor file(::open(String(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) {
        // An Info.plist that is there but cannot be read may name another
        // executable than the fallback; running that one would be a guess.
        requireAbsence(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        exitCouldNotLook();
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > limit)
        return std::nullopt;

    // The size is only a hint: the file may grow or shrink while it is read,
    // so reading goes on to the end and the limit is checked on what came.
    String contents;
    char chunk[64 * 1024];
    for (;;) {
        auto count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            exitCouldNotLook();
        }
        if (count == 0)
            return contents;
        if (contents.size() + static_cast<std::size_t>(count) > limit)
            return std::nullopt;
        contents.append(chunk, static_cast<std::size_t>(count));
    }
}

// The executable's name comes from the medium; it may only name a file
// directly inside Contents/MacOS.
bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

} // namespace

const Bundle& Bundle::mainBundle()
{
    static const Bundle bundle([] {
        auto executable = runningExecutablePath();
        // Without its own place the launcher would look for the install
        // folder at the top of the host's file system.
        if (executable.empty())
            exitCouldNotLook();
        return bundlePathForExecutable(executable);
    }());
    return bundle;
}

std::unique_ptr<Bundle> Bundle::bundleWithPath(std::string_view path)
{
    if (!isFolder(path))
        return nullptr;
    return std::make_unique<Bundle>(String(path));
}

std::optional<String> Bundle::executablePath() const
{
    // Nothing is looked up below a bundle that is no longer a folder, so
    // the last look finds no executable then either.
    auto contents = stringByAppendingPathComponent(_path, contentsFolder);
    std::optional<String> name;
    if (auto info = readSmallFile(stringByAppendingPathComponent(contents, infoFileName), infoFileLimit))
        name = stringForKeyInPropertyList(*info, executableKey);
    if (!name || !isPlainFileName(*name))
        name = stringByDeletingPathExtension(lastPathComponent(_path));
    if (!isPlainFileName(*name))
        return std::nullopt;

    auto executable = stringByAppendingPathComponent(stringByAppendingPathComponent(contents, executableFolder), *name);
    if (!existsAsNonFolder(executable))
        return std::nullopt;
    return executable;
}

} // namespace platform
