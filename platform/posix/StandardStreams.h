#pragma once

namespace platform {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// nothing the process opens later lands there. A descriptor of ours in one
// of those places would be handed to the installer as a standard stream,
// and a later dup2() onto it would drop its close-on-exec flag.
void openClosedStandardStreams();

} // namespace platform
