#pragma once

// Entries of an Xauthority file, as xauth writes them: a big-endian 16-bit
// family, then address, display number, authorization name and data, each
// a big-endian 16-bit length and its bytes.

#include <cstdint>
#include <string>
#include <unistd.h>

namespace helpers {

namespace xauthority {
inline constexpr std::uint16_t local = 256;
inline constexpr std::uint16_t wild = 65535;

inline std::string hostName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}
} // namespace xauthority

inline std::string xauthorityEntry(std::uint16_t family, const std::string& address, const std::string& number,
    const std::string& cookie, const std::string& name = "MIT-MAGIC-COOKIE-1")
{
    std::string bytes;
    auto word = [&](std::size_t value) {
        bytes += static_cast<char>((value >> 8) & 0xff);
        bytes += static_cast<char>(value & 0xff);
    };
    auto counted = [&](const std::string& field) {
        word(field.size());
        bytes += field;
    };
    word(family);
    counted(address);
    counted(number);
    counted(name);
    counted(cookie);
    return bytes;
}

} // namespace helpers
