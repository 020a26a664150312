#include "platform/RunningApplication.h"

#include "platform/Workspace.h"

namespace platform {

Array<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier)
{
    std::vector<RunningApplication> applications;
    for (auto& handle : Workspace::sharedWorkspace().desktop().applicationsWithIdentifier(bundleIdentifier))
        applications.emplace_back(std::move(handle));
    return Array<RunningApplication>(std::move(applications));
}

bool RunningApplication::activateWithOptions(ApplicationActivationOptions options) const
{
    // Activating all windows is a choice the desktops make for themselves.
    auto precedence = (options & ApplicationActivateIgnoringOtherApps) ? ActivationPrecedence::AheadOfActive
                                                                        : ActivationPrecedence::Polite;
    return _handle->activate(precedence);
}

} // namespace platform
