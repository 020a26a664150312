#pragma once

// The workspace of this very process, connected to a test's own X server:
// what the launcher's controller sees, with its notices recorded.

#include "platform/AutoreleasePool.h"
#include "platform/Notification.h"
#include "platform/Workspace.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace helpers {

// Runs the main run loop until `done` holds; false when `limit` ran out
// first.
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct LaunchNotice {
    std::optional<std::string> name;
    const platform::Object* object;
};

class WorkspaceSession {
public:
    // Points DISPLAY at `display` (unset when empty) and subscribes to the
    // launch notices, which connects; returns once the connection is made
    // or has failed, running the loop meanwhile.
    explicit WorkspaceSession(const std::string& display);
    ~WorkspaceSession();
    WorkspaceSession(const WorkspaceSession&) = delete;
    WorkspaceSession& operator=(const WorkspaceSession&) = delete;

    platform::Workspace& workspace() { return *_workspace; }
    const std::vector<LaunchNotice>& notices() const { return _notices; }

    // Runs the loop until `count` notices in all have come.
    bool waitForNotices(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Runs the loop until a notice named `name` has come.
    bool waitForNoticeNamed(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20));

    void note(const platform::Notification& notification);

private:
    std::optional<std::string> _previousDisplay;
    std::optional<platform::AutoreleasePool> _pool;
    platform::Workspace* _workspace = nullptr;
    platform::NotificationCenter* _center = nullptr;
    std::vector<LaunchNotice> _notices;
};

} // namespace helpers
