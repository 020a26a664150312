#pragma once

#include "platform/Path.h"
#include "platform/posix/Descriptor.h"

namespace platform {

// Tells a launcher that another one is already running the same installer,
// as a second click on a launcher that shows nothing would have it: an
// exclusive flock on the executable file, held from just before the start
// until the child has been reaped.
//
// A flock needs only a descriptor open for reading, so it works on media
// that cannot be written (ISO 9660, a locked stick, a read-only mount),
// leaves nothing on the medium, is the same lock whichever path or mount
// the file is reached by, and goes with the launcher however it ends,
// SIGKILL included: there is never a stale lock to clear. Its descriptor
// is close-on-exec and never reaches the child. A launcher killed outright
// thus leaves its child running unlocked.
//
// Where no lock can be had (no descriptor left, a file that may be run but
// not read, a network file system that grants exclusive locks only to
// writers) the installer is started unlocked, as it always could be: the
// lock spares the user a second installer, it does not decide whether the
// first one runs.
class ExecutableLock {
public:
    explicit ExecutableLock(const String& path);

    // Another open of the file holds the lock: its child runs from it.
    bool isHeldElsewhere() const { return _heldElsewhere; }

private:
    Descriptor _descriptor;
    bool _heldElsewhere = false;
};

} // namespace platform
