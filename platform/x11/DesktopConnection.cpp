#include "platform/DesktopConnection.h"

namespace platform {

// No desktop backend is built in yet: every session is quiet.
std::unique_ptr<Desktop> connectToDesktop(NotificationCenter&, const Workspace&)
{
    return nullptr;
}

} // namespace platform
