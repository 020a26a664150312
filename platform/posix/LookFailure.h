#pragma once

namespace platform {

// A look at the file system that failed either found that the thing is not
// there, which callers report as no value, or could not be made at all: a
// refused open, no descriptors left, a name too long, no memory, an I/O
// error. The second must never pass for the first: a launcher that could
// not look for its installer, or could not read the bundle it found, would
// otherwise idle or end with 0 as if it had looked and found nothing.

// Whether a look that failed with `error` (an errno value) says the thing
// is not there.
bool isAbsence(int error);

// Ends the process at once with status 126, as for an installer that was
// found but could not be started: flushing nothing, as the launcher writes
// nothing.
[[noreturn]] void exitCouldNotLook();

// Returns when `error` says absence; otherwise ends the process.
inline void requireAbsence(int error)
{
    if (!isAbsence(error))
        exitCouldNotLook();
}

} // namespace platform
