#include "platform/posix/Descriptor.h"

#include <unistd.h>

namespace platform {

void Descriptor::reset(int fd)
{
    // close() frees the number even when it reports EINTR on Linux, so it
    // is never retried.
    if (_fd >= 0)
        ::close(_fd);
    _fd = fd;
}

} // namespace platform
