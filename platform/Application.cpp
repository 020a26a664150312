#include "platform/Application.h"

#include "platform/AutoreleasePool.h"
#include "platform/posix/RunLoop.h"
#include "platform/posix/StandardStreams.h"

namespace platform {

Application& Application::sharedApplication()
{
    // Before the process opens anything of its own.
    static const bool streamsOpen = (openClosedStandardStreams(), true);
    (void)streamsOpen;
    RunLoop::main();
    return sharedInstance<Application>();
}

void Application::run()
{
    _terminating = false;
    if (_delegate)
        _delegate->applicationDidFinishLaunching(Notification(String(ApplicationDidFinishLaunchingNotification), this));
    RunLoop::main().runUntil([this] { return _terminating; });
}

void Application::terminate(const Object*)
{
    _terminating = true;
}

} // namespace platform
