#pragma once

#include "platform/NotificationCenter.h"
#include "platform/Object.h"
#include "platform/desktop/DesktopBackend.h"

#include <memory>
#include <string_view>

namespace platform {

inline constexpr std::string_view WorkspaceDidLaunchApplicationNotification = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view ApplicationNameKey = "NSApplicationName";

// The user's desktop session.
class Workspace : public Object {
public:
    static Workspace& sharedWorkspace();

    // The centre that posts WorkspaceDidLaunchApplicationNotification, with
    // the application's name under ApplicationNameKey where it has one. The
    // first call begins connecting to the desktop and returns at once: the
    // connection is completed from the run loop, and until then (or
    // without a desktop) the centre is quiet.
    NotificationCenter& notificationCenter();

    // The backend for this session; a quiet stand-in where there is no
    // desktop to speak to. No application is running on it until it has
    // joined the desktop.
    DesktopBackend& desktop();

    ~Workspace() override;

private:
    Workspace();
    template <class T>
    friend T& sharedInstance();

    void announce(const LaunchAnnouncement& launch);

    NotificationCenter _center;
    std::unique_ptr<DesktopBackend> _desktop;
};

} // namespace platform
