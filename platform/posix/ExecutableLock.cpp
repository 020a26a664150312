#include "platform/posix/ExecutableLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace platform {

ExecutableLock::ExecutableLock(const String& path)
{
    // Such a name cannot be started either; its first part may be another file.
    if (path.find('\0') != String::npos)
        return;
    // O_NONBLOCK: a FIFO in the installer's place must not hold us up.
    _descriptor = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!_descriptor)
        return;
    int result;
    do
        result = ::flock(_descriptor.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    _heldElsewhere = errno == EWOULDBLOCK;
    _descriptor.reset();
}

} // namespace platform
