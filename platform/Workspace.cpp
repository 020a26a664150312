#include "platform/Workspace.h"

#include "platform/AutoreleasePool.h"
#include "platform/DesktopConnection.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {
// A session without a desktop we can speak to: nothing is announced and
// nothing is running.
class QuietDesktop final : public Desktop {
public:
    Array<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view) override { return {}; }
};
} // namespace

Workspace& Workspace::sharedWorkspace()
{
    // The desktop connection sits in the run loop, so the loop must be
    // released after the workspace: make sure it exists first.
    RunLoop::main();
    return sharedInstance<Workspace>();
}

Workspace::Workspace() = default;
Workspace::~Workspace() = default;

NotificationCenter& Workspace::notificationCenter()
{
    desktop();
    return _center;
}

Desktop& Workspace::desktop()
{
    if (!_desktop)
        _desktop = connectToDesktop(_center, *this);
    if (!_desktop)
        _desktop = std::make_unique<QuietDesktop>();
    return *_desktop;
}

} // namespace platform
