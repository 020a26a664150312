#include "platform/x11/X11Desktop.h"

#include "platform/x11/WindowFacts.h"
#include "platform/x11/X11Application.h"
#include "platform/x11/XAuthority.h"

#include <algorithm>

namespace platform::x11 {

std::unique_ptr<X11Desktop> X11Desktop::connect(AnnounceLaunch announce)
{
    auto display = displayFromEnvironment();
    if (!display)
        return nullptr;
    auto cookie = cookieFor(*display);
    std::unique_ptr<X11Desktop> desktop(new X11Desktop(std::move(announce), std::move(*display), std::move(cookie)));
    auto* joining = desktop.get();
    desktop->_connect = std::make_unique<DisplayConnect>(desktop->_display, [joining](Descriptor socket) { joining->greet(std::move(socket)); });
    if (desktop->_connect->refused())
        return nullptr;
    return desktop;
}

X11Desktop::X11Desktop(AnnounceLaunch announce, DisplayAddress display, std::optional<std::string> cookie)
    : _announce(std::move(announce))
    , _display(std::move(display))
    , _cookie(std::move(cookie))
{
}

void X11Desktop::greet(Descriptor socket)
{
    _connect.reset();
    if (!socket)
        return;
    _probe = std::make_unique<SetupProbe>(std::move(socket), _cookie, [this](SetupProbe::Answer answer) { answered(answer); });
    if (_probe->answer() != SetupProbe::Answer::Pending)
        _probe.reset();
}

void X11Desktop::answered(SetupProbe::Answer answer)
{
    _probe.reset();
    if (answer != SetupProbe::Answer::Accepted)
        return;
    // The server has just let us in, so xcb's own greeting, on a fresh
    // connection, is answered at once; and a refusal, which xcb would
    // write to standard error, has already been heard. Only a server that
    // stops between the two could keep xcb waiting: it does so on a thread
    // of its own.
    _connect = std::make_unique<DisplayConnect>(_display, [this](Descriptor socket) { shakeHands(std::move(socket)); });
    if (_connect->refused())
        _connect.reset();
}

void X11Desktop::shakeHands(Descriptor socket)
{
    _connect.reset();
    if (!socket)
        return;
    _handshake = std::make_unique<XHandshake>(std::move(socket), _cookie, [this](xcb_connection_t* connection) { joined(connection); });
    if (!_handshake->started())
        _handshake.reset();
}

void X11Desktop::joined(xcb_connection_t* connection)
{
    if (connection)
        join(connection);
    // Only now: whoever waits for the connection to be made would have
    // join() find the loop finishing, and ask the server nothing.
    _handshake.reset();
}

void X11Desktop::join(xcb_connection_t* made)
{
    auto connection = XConnection::adopt(made, _display.screen);
    if (!connection)
        return;
    auto session = std::make_shared<X11Session>(
        std::move(connection), [announce = _announce](const std::optional<std::string>& name) { announce(LaunchAnnouncement { name }); });
    session->watcher.start();
    auto* watcher = &session->watcher;
    auto* followUp = &session->followUp;
    session->connection->listen(
        [watcher, followUp](const xcb_generic_event_t& event) {
            watcher->handle(event);
            followUp->handle(event);
        },
        [watcher, followUp] {
            watcher->catchUp();
            followUp->catchUp();
        });
    if (!session->connection->settle())
        return;
    _session = std::move(session);
}

std::vector<std::shared_ptr<ApplicationHandle>> X11Desktop::applicationsWithIdentifier(std::string_view identifier)
{
    if (!_session)
        return {};
    auto& connection = *_session->connection;
    if (!connection.settle() || !connection.mayAsk())
        return {};
    // A thousand launches at once ask a thousand times: the first answer
    // holds for all of them.
    const auto round = _session->round();
    if (round != 0 && _lastLookup.round == round && _lastLookup.identifier == identifier)
        return _lastLookup.found;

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
        auto key = _session->watcher.applicationOf(windows[i], facts[i]);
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
    _lastLookup = { round, std::string(identifier), matching };
    return matching;
}

} // namespace platform::x11
