#pragma once

#include "platform/posix/Descriptor.h"

namespace platform::wayland {

// A close-on-exec socket to the compositor the session names, made without
// blocking; an empty descriptor when it names none or none takes us now.
//
// WAYLAND_SOCKET counts only when it names a connected Unix stream socket
// above the standard streams that this process was handed rather than
// opened: anything else (a standard stream, the run loop's own epoll, a
// closed number) is left as it is, and WAYLAND_DISPLAY decides. A socket
// taken so is ours from then on and WAYLAND_SOCKET is unset, as libwayland
// itself does, so that the installer is not pointed at it.
Descriptor connectToCompositor();

// Whether `fd` may be taken as WAYLAND_SOCKET (see above).
bool isHandedCompositorSocket(int fd);

} // namespace platform::wayland
