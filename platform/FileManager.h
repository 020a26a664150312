#pragma once

#include "platform/posix/Descriptor.h"
#include "platform/posix/SubpathEnumerator.h"
#include "platform/Path.h"

#include <memory>
#include <optional>

namespace platform {

// The recursive listing of one folder. It is lazy: folders are read as the
// enumerator reaches them, so a caller that stops early reads nothing more.
//
// Order: depth first, each folder before its contents, the entries of each
// folder in byte order of their names; the same on every file system and
// every run. Symbolic links are listed but never followed, and so are
// mount points, folders that another file system or a bind mount is
// mounted on (where the kernel lacks openat2, a bind mount of the same
// file system is entered). Depth is not bounded by PATH_MAX; memory grows
// with the depth and the largest folder, not with the size of the tree.
//
// Items that go away while the walk runs are simply not there. A folder
// the walk cannot read (refused, no descriptor left, an I/O error) ends
// the process with status 126 when the walk reaches it: the listing could
// no longer tell what comes first (LookFailure.h).
class Subpaths {
public:
    // With a `sought` name, only the items whose last path component is
    // that name are listed.
    explicit Subpaths(Descriptor folder, std::optional<String> sought = std::nullopt);
    Subpaths(Subpaths&&) noexcept;
    Subpaths& operator=(Subpaths&&) noexcept;
    ~Subpaths();

    // The listing's items one at a time (see SubpathEnumerator). A listing
    // is walked once.
    SubpathEnumerator& objectEnumerator();

private:
    std::unique_ptr<SubpathEnumerator> _enumerator;
};

class FileManager {
public:
    static FileManager& defaultManager();

    // No value when there is no folder at `path`; the process ends (as
    // above) when there may be one but it cannot be opened.
    std::optional<Subpaths> subpathsAtPath(std::string_view path) const;

    // The items of subpathsAtPath(path) whose last path component is
    // `name`, in the same order, with the same failures at the same points:
    // the same folders are read. Only the folders and the items of that
    // name are held, so memory stays flat whatever the tree.
    std::optional<Subpaths> subpathsNamedAtPath(std::string_view path, std::string_view name) const;

private:
    FileManager() = default;
    // The top folder, through a link or not; no value when there is none.
    static std::optional<Descriptor> openTop(std::string_view path);
    template <class T>
    friend T& sharedInstance();
};

} // namespace platform
