#pragma once

// Whole files, written and read in one go, for setting scenes up and
// reading back what a program left. Failures to write throw
// std::system_error, which the test framework reports as the failing test's
// error; reading a file that is not there gives "".

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helpers {

inline void writeFile(const std::string& path, std::string_view contents, mode_t mode = 0644)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    while (!contents.empty()) {
        auto count = ::write(fd, contents.data(), contents.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "write " + path);
        }
        contents.remove_prefix(static_cast<std::size_t>(count));
    }
    // The umask must not decide what the test asked for.
    if (::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "chmod " + path);
    }
    ::close(fd);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void makeFolders(const std::string& path)
{
    std::filesystem::create_directories(path);
}

// Whatever `path` is, a dangling link too.
inline bool exists(const std::string& path)
{
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Waits until `path` exists; false when `limit` runs out first.
inline bool waitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace helpers
