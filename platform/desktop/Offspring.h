#pragma once

#include <sys/types.h>

namespace platform::desktop {

// Whether process `pid` is ours: this process, or one it started (the
// installer) or that one of those started, as /proc tells now. The desktop
// may list an installer's first window before it has listed anything to
// us; a window of ours is a launch all the same, where a window of any
// other process already there is an application that was running. A
// process that has ended, or that left its parent (a daemon that forked
// twice), is no longer told apart.
bool descendsFromUs(pid_t pid);

} // namespace platform::desktop
