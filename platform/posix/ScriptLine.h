#pragma once

#include "platform/Path.h"

#include <optional>
#include <string_view>

namespace platform {

// What a script's #! line names, read as the Linux kernel reads it, so that
// a script started through its interpreter runs exactly as the kernel
// would have run it, and one the kernel would refuse is refused.
struct ScriptLine {
    String interpreter;
    // The rest of the line, one argument however many blanks it holds; it
    // may be empty where the kernel passes an empty one.
    std::optional<String> argument;
    // ENOEXEC when the kernel finds no interpreter it could name whole.
    int error = 0;
};

// The kernel reads this much of a file to tell how to run it.
inline constexpr std::size_t executableHeadSize = 256;

// `head` is the file's first bytes (at most executableHeadSize, fewer for
// a shorter file) and starts with "#!".
ScriptLine readScriptLine(std::string_view head);

} // namespace platform
