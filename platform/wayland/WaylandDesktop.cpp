#include "platform/wayland/WaylandDesktop.h"

#include "platform/wayland/ToplevelApplication.h"

#include <chrono>

namespace platform::wayland {

namespace {
// The compositor lists its globals within microseconds; one that has not
// within this long is stuck, and the launcher goes on without it rather
// than keep the user waiting for the installer.
constexpr std::chrono::milliseconds globalsLimit { 1000 };
} // namespace

std::unique_ptr<WaylandDesktop> WaylandDesktop::connect(AnnounceLaunch announce)
{
    auto connection = WaylandConnection::open();
    if (!connection)
        return nullptr;
    auto globals = std::make_unique<Globals>(connection->raw());
    if (!connection->roundtrip(globalsLimit) || !globals->offersToplevelManager())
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
    session->connection->listen({}, [shared] { shared->drop(); });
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
