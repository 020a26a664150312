#pragma once

#include "platform/Path.h"
#include "platform/posix/ElfLoader.h"
#include "platform/posix/ScriptLine.h"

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
// executableHeadSize bytes); an error when it is neither a script nor a
// dynamic executable, or when the kernel would not run it. `readAt` reads
// the file's bytes, for the ELF program headers.
StartPlan planIndirectStart(const String& path, std::string_view head, ReadAt readAt, void* context);

// The indirect start for the regular file at `path`, whatever its file
// system says of run permissions.
StartPlan planIndirectStart(const String& path);

} // namespace platform
