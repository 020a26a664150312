#pragma once

// What this process, and every child started while the capture lives,
// writes to its standard error: descriptor 2 goes to a file in memory and
// comes back when the object goes.

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace helpers {

class StandardErrorCapture {
public:
    StandardErrorCapture()
        : _file(::memfd_create("stderr", MFD_CLOEXEC))
        , _saved(::dup(STDERR_FILENO))
    {
        if (_file < 0 || _saved < 0 || ::dup2(_file, STDERR_FILENO) < 0) {
            int error = errno;
            closeBoth();
            throw std::system_error(error, std::generic_category(), "capturing standard error");
        }
    }
    ~StandardErrorCapture()
    {
        ::dup2(_saved, STDERR_FILENO);
        closeBoth();
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    off_t written() const { return ::lseek(_file, 0, SEEK_END); }
    std::string text() const
    {
        std::string text(static_cast<std::size_t>(written()), '\0');
        auto got = ::pread(_file, text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

private:
    void closeBoth()
    {
        if (_file >= 0)
            ::close(_file);
        if (_saved >= 0)
            ::close(_saved);
    }

    int _file;
    int _saved;
};

} // namespace helpers
