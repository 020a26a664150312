#pragma once

#include "platform/Path.h"

#include <cstdint>
#include <string_view>

namespace platform {

// Reads a file's bytes at an offset and returns how many it read.
using ReadAt = std::size_t (*)(void* context, std::uint64_t offset, void* buffer, std::size_t size);

// The loader (PT_INTERP) through which a dynamic ELF executable is run
// without the kernel executing the file itself, or the errno value of the
// refusal: the file is checked first as the kernel checks it before it
// would run it, and then against the loader that would run it, so that
// nothing the kernel or the loader would refuse is ever handed to the
// loader, whose refusal would look like an installer that ran and failed.
struct LoaderStart {
    String loader;
    int error = 0;
};

// `head` is the file's first bytes, starting with the ELF magic.
LoaderStart loaderStartFor(std::string_view head, ReadAt readAt, void* context);

} // namespace platform
