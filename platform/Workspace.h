#pragma once

#include "platform/NotificationCenter.h"
#include "platform/Object.h"
#include "platform/RunningApplication.h"

#include <memory>
#include <string_view>

namespace platform {

inline constexpr std::string_view WorkspaceDidLaunchApplicationNotification = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view ApplicationNameKey = "NSApplicationName";

// The part of a desktop session a workspace speaks to. One backend per
// kind of desktop; a session without one gets a quiet stand-in.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual Array<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier) = 0;
};

// The user's desktop session.
class Workspace : public Object {
public:
    static Workspace& sharedWorkspace();

    // The centre that posts WorkspaceDidLaunchApplicationNotification, with
    // the application's name under ApplicationNameKey where it has one. The
    // first call connects to the desktop; without one the centre is quiet.
    NotificationCenter& notificationCenter();

    Desktop& desktop();

    ~Workspace() override;

private:
    Workspace();
    template <class T>
    friend T& sharedInstance();

    NotificationCenter _center;
    std::unique_ptr<Desktop> _desktop;
};

} // namespace platform
