#include "platform/FileManager.h"

#include "platform/AutoreleasePool.h"
#include "platform/posix/FolderWalk.h"
#include "platform/posix/LookFailure.h"

#include <cerrno>

#include <fcntl.h>

namespace platform {

Subpaths::Subpaths(Descriptor folder, std::optional<String> sought)
    : _enumerator(std::make_unique<FolderWalk>(std::move(folder), std::move(sought)))
{
}

Subpaths::Subpaths(Subpaths&&) noexcept = default;
Subpaths& Subpaths::operator=(Subpaths&&) noexcept = default;
Subpaths::~Subpaths() = default;

SubpathEnumerator& Subpaths::objectEnumerator()
{
    return *_enumerator;
}

FileManager& FileManager::defaultManager()
{
    return sharedInstance<FileManager>();
}

std::optional<Subpaths> FileManager::subpathsAtPath(std::string_view path) const
{
    auto folder = openTop(path);
    if (!folder)
        return std::nullopt;
    return Subpaths(std::move(*folder));
}

std::optional<Subpaths> FileManager::subpathsNamedAtPath(std::string_view path, std::string_view name) const
{
    auto folder = openTop(path);
    if (!folder)
        return std::nullopt;
    return Subpaths(std::move(*folder), String(name));
}

std::optional<Descriptor> FileManager::openTop(std::string_view path)
{
    // The system would read such a path only up to the NUL.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    String name(path);
    // The top folder may be reached through a link; nothing below it is.
    Descriptor folder(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        requireAbsence(errno);
        return std::nullopt;
    }
    return folder;
}

} // namespace platform
