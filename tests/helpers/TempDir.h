#pragma once

// Scratch folders for tests that need real files, with the means to fill
// them (Files.h). Failures to set a scene up throw std::system_error, which
// the test framework reports as the failing test's error; cleaning up never
// throws.

#include "helpers/Files.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace helpers {

// A fresh folder under the system's temporary folder, its name starting
// with `prefix`, removed with all it holds when the object goes. Its path is
// fully resolved, so it compares equal to what the kernel reports for files
// inside it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "launcher-test")
    {
        auto pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        _path = std::filesystem::canonical(pattern).string();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { removeTree(_path); }

    const std::string& path() const { return _path; }
    // `relative` inside the folder.
    std::string operator/(std::string_view relative) const { return _path + "/" + std::string(relative); }

    // Tests lock folders on purpose; they are opened up again so that
    // nothing is left behind.
    static void removeTree(const std::filesystem::path& path)
    {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return;
        if (S_ISDIR(status.st_mode)) {
            ::chmod(path.c_str(), 0700);
            // Listed in full first: removing entries while the folder is
            // being read may make the reading skip some.
            std::vector<std::filesystem::path> entries;
            std::error_code error;
            for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
                entries.push_back(it->path());
            for (const auto& entry : entries)
                removeTree(entry);
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }

private:
    std::string _path;
};

} // namespace helpers
