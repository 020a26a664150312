#pragma once

#include "platform/Path.h"

#include <optional>
#include <sys/types.h>

namespace platform {

// A started child's process id, or why it could not be started.
struct Spawned {
    pid_t pid = -1;
    // An errno value; zero when the child runs.
    int error = 0;
};

// Runs the executable at `path` directly, with argv holding only its path
// (or, on a file system that records no run permission, through its #!
// interpreter or its loader, as planStart() says),
// the environment and working folder of this process, standard output on
// `standardOutput` when given and standard input and error as they are
// here. The child gets no other descriptor, no blocked signals, and
// SIGPIPE and SIGCHLD at their defaults whatever this process did with
// them. Failures to execute, found in the child, come back in `error`.
Spawned spawnChild(const String& path, std::optional<int> standardOutput);

} // namespace platform
