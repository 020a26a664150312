#include "platform/Workspace.h"

#include "platform/AutoreleasePool.h"
#include "platform/posix/RunLoop.h"
#include "platform/session/ConnectToDesktop.h"

namespace platform {

namespace {
// A session without a desktop we can speak to: nothing is announced and
// nothing is running.
class QuietDesktop final : public DesktopBackend {
public:
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view) override { return {}; }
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

DesktopBackend& Workspace::desktop()
{
    if (!_desktop)
        _desktop = connectToDesktop([this](const LaunchAnnouncement& launch) { announce(launch); });
    if (!_desktop)
        _desktop = std::make_unique<QuietDesktop>();
    return *_desktop;
}

void Workspace::announce(const LaunchAnnouncement& launch)
{
    Dictionary userInfo;
    if (launch.name)
        userInfo.setObjectForKey(*launch.name, String(ApplicationNameKey));
    _center.postNotification(Notification(String(WorkspaceDidLaunchApplicationNotification), this, std::move(userInfo)));
}

} // namespace platform
