#pragma once

#include "platform/Array.h"
#include "platform/desktop/DesktopBackend.h"

#include <memory>
#include <string_view>

namespace platform {

enum ApplicationActivationOptions : unsigned {
    ApplicationActivateAllWindows = 1u << 0,
    ApplicationActivateIgnoringOtherApps = 1u << 1,
};

// An application running on the user's desktop, as the workspace saw it
// when asked.
class RunningApplication {
public:
    // The running applications that carry `bundleIdentifier`, possibly
    // none; none at all where there is no desktop.
    static Array<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier);

    // Brings the application to the front; with
    // ApplicationActivateIgnoringOtherApps also while another one is active.
    // False when the desktop would not or could not.
    bool activateWithOptions(ApplicationActivationOptions options) const;

    explicit RunningApplication(std::shared_ptr<ApplicationHandle> handle)
        : _handle(std::move(handle))
    {
    }

private:
    std::shared_ptr<ApplicationHandle> _handle;
};

} // namespace platform
