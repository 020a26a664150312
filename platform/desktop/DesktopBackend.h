#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a desktop backend gives the workspace. A backend speaks to one kind
// of desktop session; it knows nothing of notices or of the launcher's
// objects, only of the applications it sees.
namespace platform {

// An application that the desktop says has just launched.
struct LaunchAnnouncement {
    // Its name as the desktop knows it, where it has one.
    std::optional<std::string> name;
};

// Called from the main run loop, once per launch.
using AnnounceLaunch = std::function<void(const LaunchAnnouncement&)>;

enum class ActivationPrecedence {
    // As the application itself would ask: the desktop may keep the
    // active application in front.
    Polite,
    // As the user would ask: ahead of whatever application is active.
    AheadOfActive,
};

// One running application, as the backend saw it when asked.
class ApplicationHandle {
public:
    virtual ~ApplicationHandle() = default;
    // Brings the application to the front. False when the desktop would
    // not or could not.
    virtual bool activate(ActivationPrecedence precedence) = 0;
};

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;
    // Whether the connection to the desktop is still being made in the run
    // loop: until it is, nothing is announced and no application is
    // running. What a caller that must know the desktop asks (a test).
    virtual bool connecting() const { return false; }
    // The running applications that carry `identifier`, the one the user
    // sees on top first; possibly none.
    virtual std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) = 0;
};

} // namespace platform
