#include "platform/x11/X11Desktop.h"

#include "platform/x11/WindowFacts.h"
#include "platform/x11/X11Application.h"

#include <algorithm>

namespace platform::x11 {

std::unique_ptr<X11Desktop> X11Desktop::connect(NotificationCenter& center, const Workspace& workspace)
{
    auto connection = XConnection::open();
    if (!connection)
        return nullptr;
    auto announce = [&center, &workspace](const std::optional<std::string>& name) {
        Dictionary userInfo;
        if (name)
            userInfo.setObjectForKey(*name, String(ApplicationNameKey));
        center.postNotification(Notification(String(WorkspaceDidLaunchApplicationNotification), &workspace, std::move(userInfo)));
    };
    auto session = std::make_shared<X11Session>(std::move(connection), std::move(announce));
    session->watcher.start();
    auto* watcher = &session->watcher;
    session->connection->listen([watcher](const xcb_generic_event_t& event) { watcher->handle(event); });
    if (!session->connection->settle())
        return nullptr;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(session)));
}

Array<RunningApplication> X11Desktop::runningApplicationsWithBundleIdentifier(std::string_view bundleIdentifier)
{
    auto& connection = *_session->connection;
    if (!connection.settle())
        return {};
    auto windows = _session->watcher.stackingOrder();
    std::reverse(windows.begin(), windows.end());
    auto facts = readWindowFacts(connection, windows, FactsWanted::Identity, false);

    struct Found {
        ApplicationKey key;
        std::vector<xcb_window_t> windows;
        bool matches = false;
    };
    std::vector<Found> applications;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!facts[i].exists)
            continue;
        auto key = applicationKey(windows[i], facts[i]);
        auto found = std::find_if(applications.begin(), applications.end(), [&](const Found& f) { return f.key == key; });
        if (found == applications.end())
            found = applications.insert(applications.end(), Found { key, {}, false });
        found->windows.push_back(windows[i]);
        found->matches = found->matches || carriesIdentifier(facts[i], bundleIdentifier);
    }

    std::vector<RunningApplication> matching;
    for (auto& application : applications)
        if (application.matches)
            matching.emplace_back(std::make_shared<X11Application>(_session, std::move(application.windows)));
    return Array<RunningApplication>(std::move(matching));
}

} // namespace platform::x11
