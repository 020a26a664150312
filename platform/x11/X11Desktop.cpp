#include "platform/x11/X11Desktop.h"

#include "platform/x11/WindowFacts.h"
#include "platform/x11/X11Application.h"

#include <algorithm>

namespace platform::x11 {

std::unique_ptr<X11Desktop> X11Desktop::connect(AnnounceLaunch announce)
{
    auto connection = XConnection::open();
    if (!connection)
        return nullptr;
    auto session = std::make_shared<X11Session>(std::move(connection),
        [announce = std::move(announce)](const std::optional<std::string>& name, const ApplicationKey&) {
            announce(LaunchAnnouncement { name });
        });
    session->watcher.start();
    auto* watcher = &session->watcher;
    auto* followUp = &session->followUp;
    session->connection->listen([watcher, followUp](const xcb_generic_event_t& event) {
        watcher->handle(event);
        followUp->handle(event);
    });
    if (!session->connection->settle())
        return nullptr;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(session)));
}

std::vector<std::shared_ptr<ApplicationHandle>> X11Desktop::applicationsWithIdentifier(std::string_view identifier)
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
        found->matches = found->matches || carriesIdentifier(facts[i], identifier);
    }

    std::vector<std::shared_ptr<ApplicationHandle>> matching;
    for (auto& application : applications)
        if (application.matches)
            matching.push_back(std::make_shared<X11Application>(_session, std::move(application.windows)));
    return matching;
}

} // namespace platform::x11
