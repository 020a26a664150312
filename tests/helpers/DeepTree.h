#pragma once

// Trees deeper than PATH_MAX, made and removed one name at a time, relative
// to a folder's descriptor: no whole path to them can be handed to the
// system. Failures to make one throw std::system_error, which the test
// framework reports as the failing test's error; removing never throws.

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helpers {

inline std::system_error deepTreeFailure(const std::string& what)
{
    return std::system_error(errno, std::generic_category(), what);
}

inline int openFolder(int parent, const std::string& name)
{
    int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw deepTreeFailure("open " + name);
    return folder;
}

inline void makeFolderAt(int parent, const std::string& name, mode_t mode = 0755)
{
    if (::mkdirat(parent, name.c_str(), mode) != 0)
        throw deepTreeFailure("mkdir " + name);
}

inline void makeFileAt(int parent, const std::string& name, std::string_view contents = {}, mode_t mode = 0644)
{
    int file = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file < 0)
        throw deepTreeFailure("create " + name);
    while (!contents.empty()) {
        auto count = ::write(file, contents.data(), contents.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            auto failure = deepTreeFailure("write " + name);
            ::close(file);
            throw failure;
        }
        contents.remove_prefix(static_cast<std::size_t>(count));
    }
    // The umask must not decide what the test asked for.
    ::fchmod(file, mode);
    ::close(file);
}

// 20-byte names: 300 of them make a path of over 6000 bytes.
inline std::string levelName(char lead, int level)
{
    char name[32];
    std::snprintf(name, sizeof name, "%c-level-name-%07d", lead, level);
    return name;
}

// `depth` folders one inside the other below `parent`, named by
// levelName(lead, ...); the deepest one open, which the caller closes.
inline int makeFolderChain(int parent, char lead, int depth)
{
    int folder = ::dup(parent);
    if (folder < 0)
        throw deepTreeFailure("dup");
    for (int level = 0; level < depth; ++level) {
        auto name = levelName(lead, level);
        try {
            makeFolderAt(folder, name);
            int next = openFolder(folder, name);
            ::close(folder);
            folder = next;
        } catch (...) {
            ::close(folder);
            throw;
        }
    }
    return folder;
}

// Empties the folder open on `folder`, whatever the depth and the modes.
inline void removeBelow(int folder)
{
    std::vector<std::string> names;
    if (DIR* stream = ::fdopendir(::dup(folder))) {
        while (auto* entry = ::readdir(stream)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(stream);
    }
    for (const auto& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            continue;
        ::fchmodat(folder, name.c_str(), 0700, 0);
        int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            removeBelow(child);
            ::close(child);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// A scratch folder's own cleanup works on whole paths, which trees deeper
// than PATH_MAX defeat; this one, made after the scratch folder so that it
// goes first, empties `root` one name at a time.
struct DeepTreeCleanup {
    std::string root;
    ~DeepTreeCleanup()
    {
        int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            removeBelow(folder);
            ::close(folder);
        }
    }
};

} // namespace helpers
