#include "platform/wayland/WaylandDesktop.h"

#include "platform/wayland/ToplevelApplication.h"

namespace platform::wayland {

std::unique_ptr<WaylandDesktop> WaylandDesktop::connect(
    std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Globals> globals, AnnounceLaunch announce)
{
    if (!connection || !connection->alive() || !globals || !globals->offersToplevelManager())
        return nullptr;
    auto* manager = globals->bindToplevelManager();
    auto session = std::make_shared<WaylandSession>(std::move(connection), std::move(globals),
        [announce = std::move(announce)](const std::string& appId) { announce(LaunchAnnouncement { appId }); });
    // What the compositor lists on the bind is served from the run loop:
    // nothing waits for it here.
    session->toplevels.follow(session->connection->raw(), manager);
    auto* shared = session.get();
    // Launches reach the observer through the run loop's deferred calls,
    // so nothing needs to follow a dispatch.
    session->connection->listen([shared] { shared->drop(); });
    session->connection->flush();
    return std::unique_ptr<WaylandDesktop>(new WaylandDesktop(std::move(session)));
}

std::vector<std::shared_ptr<ApplicationHandle>> WaylandDesktop::applicationsWithIdentifier(std::string_view identifier)
{
    std::vector<std::shared_ptr<ApplicationHandle>> found;
    if (!_session->connection->alive())
        return found;
    for (auto toplevel : _session->toplevels.withAppId(identifier))
        found.push_back(std::make_shared<ToplevelApplication>(_session, toplevel));
    return found;
}

} // namespace platform::wayland
