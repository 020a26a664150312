#pragma once

#include "platform/Path.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// How to start an executable file: directly, or, where the file system
// records no run permission at all (FAT, exFAT, NTFS, ISO 9660 without
// Rock Ridge), through what the kernel itself would use to run it: a
// script's #! interpreter, or a dynamic executable's loader.
struct StartPlan {
    // What to execute, and its argv (argv[0] first).
    String program;
    std::vector<String> arguments;
    // An errno value when the file is not to be started at all; zero
    // otherwise. A failed start is still possible: this only decides how.
    int error = 0;
};

// Refuses (ELOOP) the file the running program was loaded from, by device
// and inode, whatever link leads to it.
StartPlan planStart(const String& path);

// The indirect start for a file that begins with `head` (at most its first
// `headLimit` bytes); an error when it is neither a script nor a dynamic
// executable. `readAt` reads the file's bytes at an offset, for the ELF
// program headers, and returns how many it read.
inline constexpr std::size_t headLimit = 256;
using ReadAt = std::size_t (*)(void* context, std::uint64_t offset, void* buffer, std::size_t size);
StartPlan planIndirectStart(const String& path, std::string_view head, ReadAt readAt, void* context);

} // namespace platform
