#include "platform/x11/XAuthority.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::x11 {

namespace {
constexpr std::uint16_t familyWild = 65535;
// Far more than any real file: a few entries of some tens of bytes each.
constexpr off_t fileLimit = 1 << 20;

std::optional<std::string> filePath()
{
    if (const char* named = std::getenv("XAUTHORITY"); named && *named)
        return std::string(named);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.Xauthority";
    return std::nullopt;
}

std::optional<std::string> readRegularFile(const std::string& path)
{
    // Non-blocking, so that opening a FIFO returns at once, to be refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= fileLimit) {
        std::string content;
        char buffer[4096];
        for (;;) {
            auto got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || content.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(fileLimit)) {
                if (got == 0)
                    bytes = std::move(content);
                break;
            }
            content.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

// The file's entries: a big-endian 16-bit family, then address, display
// number, authorization name and data, each a big-endian 16-bit length
// and its bytes.
class Entries {
public:
    explicit Entries(std::string_view bytes)
        : _bytes(bytes)
    {
    }
    bool next(std::uint16_t& family, std::string_view (&fields)[4])
    {
        if (!word(family))
            return false;
        for (auto& field : fields)
            if (!counted(field))
                return false;
        return true;
    }

private:
    bool word(std::uint16_t& value)
    {
        if (_bytes.size() < 2)
            return false;
        value = static_cast<std::uint16_t>((static_cast<unsigned char>(_bytes[0]) << 8) | static_cast<unsigned char>(_bytes[1]));
        _bytes.remove_prefix(2);
        return true;
    }
    bool counted(std::string_view& field)
    {
        std::uint16_t length;
        if (!word(length) || _bytes.size() < length)
            return false;
        field = _bytes.substr(0, length);
        _bytes.remove_prefix(length);
        return true;
    }
    std::string_view _bytes;
};
} // namespace

std::optional<std::string> cookieIn(std::string_view file, const DisplayAddress& display)
{
    Entries entries(file);
    std::uint16_t family;
    std::string_view fields[4];
    while (entries.next(family, fields)) {
        const auto& [address, number, name, data] = fields;
        bool thisHost = family == familyWild || (family == display.authFamily && address == display.authAddress);
        bool thisDisplay = number.empty() || number == display.number;
        if (thisHost && thisDisplay && name == cookieAuthorizationName)
            return std::string(data);
    }
    return std::nullopt;
}

std::optional<std::string> cookieFor(const DisplayAddress& display)
{
    auto path = filePath();
    if (!path)
        return std::nullopt;
    auto bytes = readRegularFile(*path);
    if (!bytes)
        return std::nullopt;
    return cookieIn(*bytes, display);
}

} // namespace platform::x11
