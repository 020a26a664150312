#include "platform/posix/KernelFile.h"

#include "platform/posix/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

String readKernelFile(const char* path)
{
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    String contents;
    if (!file)
        return contents;
    char chunk[4096];
    for (;;) {
        auto count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return contents;
        contents.append(chunk, static_cast<std::size_t>(count));
    }
}

} // namespace platform
