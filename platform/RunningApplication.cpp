#include "platform/RunningApplication.h"

#include "platform/Workspace.h"

namespace platform {

Array<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier)
{
    return Workspace::sharedWorkspace().desktop().runningApplicationsWithBundleIdentifier(bundleIdentifier);
}

} // namespace platform
