#include "platform/x11/DesktopWatcher.h"

#include "platform/desktop/Offspring.h"
#include "platform/x11/FrameStacking.h"
#include "platform/x11/XProperties.h"

#include <algorithm>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace platform::x11 {

namespace {
// Windows whose attributes are asked for in one round trip.
constexpr std::size_t attributeBatch = 1024;

// A list a client wrote may name a window any number of times.
std::vector<xcb_window_t> withoutRepeats(std::vector<xcb_window_t> windows)
{
    std::unordered_set<xcb_window_t> seen;
    std::erase_if(windows, [&](xcb_window_t window) { return !seen.insert(window).second; });
    return windows;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

void selectWindowEvents(XConnection& connection, xcb_window_t window, bool classToCome)
{
    // Its DestroyNotify always; its property changes only while its class
    // is awaited, so that nothing else it does wakes us.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | (classToCome ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0);
    xcb_change_window_attributes(connection.raw(), window, XCB_CW_EVENT_MASK, &events);
}
} // namespace

DesktopWatcher::DesktopWatcher(XConnection& connection, Announce announce)
    : _connection(connection)
    , _announce(std::move(announce))
    , _host(hostName())
{
}

void DesktopWatcher::start()
{
    // Listen first, then look: whatever changes after the look is heard.
    selectRootEvents();
    _manager = findManager();
    if (hasManager()) {
        selectRootEvents();
        reviewClientList(Seen::AtStart);
    } else {
        reviewTopLevels(Seen::AtStart);
    }
}

void DesktopWatcher::selectRootEvents()
{
    // A manager's list says all we need of the root; without one, maps of
    // top-level windows do, and with them come all their other changes,
    // moves included.
    const std::uint32_t events
        = hasManager() ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(_connection.raw(), _connection.root(), XCB_CW_EVENT_MASK, &events);
}

void DesktopWatcher::handle(const xcb_generic_event_t& event)
{
    if (isEvent(event, XCB_PROPERTY_NOTIFY)) {
        const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notice.window != _connection.root()) {
            if (notice.atom == XCB_ATOM_WM_CLASS && _classless.contains(notice.window))
                _classChanged.push_back(notice.window);
            return;
        }
        if (notice.atom == _connection.atoms().netSupportingWmCheck)
            reviewManager();
        else if (notice.atom == _connection.atoms().netClientList && hasManager() && !precedes(event, _clientListRead)
            && !_clientListReview)
            _clientListReview = Seen::New;
    } else if (isEvent(event, XCB_DESTROY_NOTIFY)) {
        const auto& notice = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        forget(notice.window);
        if (notice.window == _manager)
            reviewManager();
    } else if (isEvent(event, XCB_MAP_NOTIFY)) {
        const auto& notice = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (!hasManager() && notice.event == _connection.root() && !notice.override_redirect)
            _mapped.push_back(notice.window);
    }
}

void DesktopWatcher::catchUp()
{
    // A server that let a reply wait run out is asked nothing more until it
    // is heard from again; what changed stays noted until then.
    if (!_connection.mayAsk())
        return;
    if (!hasManager())
        _clientListReview.reset();
    if (_clientListReview)
        reviewClientList(*_clientListReview);
    if (!_mapped.empty()) {
        auto mapped = withoutRepeats(std::exchange(_mapped, {}));
        std::erase_if(mapped, [this](xcb_window_t w) { return known(w); });
        if (!hasManager())
            adopt(std::move(mapped), Seen::New);
    }
    if (!_classChanged.empty())
        reviewClasses();
}

void DesktopWatcher::reviewManager()
{
    auto previous = _manager;
    _manager = findManager();
    if (_manager == previous)
        return;
    selectRootEvents();
    if (hasManager())
        reviewClientList(Seen::New);
    else
        // Whatever is up as the manager leaves was up before.
        reviewTopLevels(Seen::Before);
}

xcb_window_t DesktopWatcher::findManager()
{
    // The root names a window that names itself: anything else is what a
    // manager that has gone left behind.
    auto* c = _connection.raw();
    const auto& atoms = _connection.atoms();
    auto named = firstWordOf(
        _connection.wait(requestWords(c, _connection.root(), atoms.netSupportingWmCheck, XCB_ATOM_WINDOW, 1), xcb_get_property_reply)
            .get(),
        XCB_ATOM_WINDOW);
    if (!named || *named == XCB_WINDOW_NONE)
        return XCB_WINDOW_NONE;
    // Its DestroyNotify tells us when the manager goes without a word.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    auto selection = xcb_change_window_attributes_checked(c, *named, XCB_CW_EVENT_MASK, &events);
    auto check = _connection.wait(requestWords(c, *named, atoms.netSupportingWmCheck, XCB_ATOM_WINDOW, 1), xcb_get_property_reply);
    bool selected = _connection.succeeded(selection);
    if (!selected || firstWordOf(check.get(), XCB_ATOM_WINDOW) != *named)
        return XCB_WINDOW_NONE;
    return *named;
}

std::optional<std::vector<xcb_window_t>> DesktopWatcher::readWindowList(xcb_atom_t property, unsigned int* sequence)
{
    auto cookie = requestWords(_connection.raw(), _connection.root(), property, XCB_ATOM_WINDOW, windowListLimit);
    auto reply = _connection.wait(cookie, xcb_get_property_reply);
    if (!reply)
        return std::nullopt;
    if (sequence)
        *sequence = cookie.sequence;
    return withoutRepeats(wordsOf(reply.get(), XCB_ATOM_WINDOW));
}

void DesktopWatcher::reviewClientList(Seen seen)
{
    auto listed = readWindowList(_connection.atoms().netClientList, &_clientListRead);
    if (!listed) {
        // Read again at a later catch-up, as this one would have been.
        _clientListReview = seen;
        return;
    }
    _clientListReview.reset();
    forgetDestroyedBefore(_clientListRead);
    std::erase_if(*listed, [this](xcb_window_t w) { return known(w); });
    adopt(std::move(*listed), seen);
}

void DesktopWatcher::forgetDestroyedBefore(unsigned int sequence)
{
    // A window destroyed before the server read us the list may still be
    // in it, or its id may already name a new window in it: its
    // DestroyNotify, still waiting in the queue, must count first.
    auto destroyed = _connection.takePendingEvents([this, sequence](const xcb_generic_event_t& event) {
        return isEvent(event, XCB_DESTROY_NOTIFY) && precedes(event, sequence)
            && reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window != _manager;
    });
    for (const auto& event : destroyed)
        forget(reinterpret_cast<const xcb_destroy_notify_event_t&>(*event).window);
}

void DesktopWatcher::forget(xcb_window_t window)
{
    _registry.forget(window);
    _classless.erase(window);
}

void DesktopWatcher::reviewTopLevels(Seen seen)
{
    auto shown = shownTopLevels();
    std::erase_if(shown, [this](xcb_window_t w) { return known(w); });
    adopt(std::move(shown), seen);
}

std::vector<xcb_window_t> DesktopWatcher::shownTopLevels()
{
    auto* c = _connection.raw();
    auto tree = _connection.wait(xcb_query_tree(c, _connection.root()), xcb_query_tree_reply);
    if (!tree)
        return {};
    auto* children = xcb_query_tree_children(tree.get());
    auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    std::vector<xcb_window_t> shown;
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (std::size_t start = 0; start < count && _connection.mayAsk(); start += attributeBatch) {
        auto end = std::min(count, start + attributeBatch);
        cookies.clear();
        for (auto i = start; i < end; ++i)
            cookies.push_back(xcb_get_window_attributes(c, children[i]));
        for (auto i = start; i < end; ++i) {
            auto attributes = _connection.wait(cookies[i - start], xcb_get_window_attributes_reply);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                shown.push_back(children[i]);
        }
    }
    return shown;
}

desktop::Arrival DesktopWatcher::arrivalOf(const WindowFacts& facts, Seen seen) const
{
    switch (seen) {
    case Seen::New:
        return desktop::Arrival::Opened;
    case Seen::Before:
        return desktop::Arrival::Running;
    case Seen::AtStart:
        break;
    }
    // The installer starts before we have looked, and may have mapped its
    // window by then: a window of a process of ours is its launch all the
    // same. Only our own host's process ids say so.
    const bool ours = facts.pid && facts.machine == _host && !_host.empty()
        && desktop::descendsFromUs(static_cast<pid_t>(*facts.pid));
    return ours ? desktop::Arrival::Opened : desktop::Arrival::Running;
}

ApplicationKey DesktopWatcher::applicationOf(xcb_window_t window, const WindowFacts& facts) const
{
    if (auto filed = _registry.keyOf(window))
        return *filed;
    auto key = applicationKey(window, facts);
    // A dialog that tells neither its process nor its leader (Tk's) goes
    // with the window it is transient for, as the conventions have it.
    if (key.kind == ApplicationKey::Kind::Window && facts.transientFor && *facts.transientFor != XCB_WINDOW_NONE
        && *facts.transientFor != window) {
        if (auto owner = _registry.keyOf(*facts.transientFor))
            return *owner;
        return { ApplicationKey::Kind::Window, *facts.transientFor, {} };
    }
    return key;
}

void DesktopWatcher::adopt(std::vector<xcb_window_t> windows, Seen seen)
{
    if (windows.empty())
        return;
    auto facts = readWindowFacts(_connection, windows, FactsWanted::Grouping, true);
    // Windows a transient one may belong to are filed first.
    std::vector<std::size_t> order(windows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !facts[i].transientFor; });

    std::vector<Launch> launched;
    for (auto i : order) {
        // Gone before we could watch it: it will send us no DestroyNotify.
        if (!facts[i].exists)
            continue;
        auto arrival = arrivalOf(facts[i], seen);
        if (!facts[i].hasClass) {
            _classless.emplace(windows[i], arrival);
            selectWindowEvents(_connection, windows[i], true);
            // Its class may have come after it was read and before the
            // server took the selection: read again, after the selection.
            _classChanged.push_back(windows[i]);
            continue;
        }
        auto key = applicationOf(windows[i], facts[i]);
        if (_registry.place(windows[i], key, arrival))
            launched.push_back({ applicationName(facts[i]), key });
    }
    if (!launched.empty())
        _announce(std::move(launched));
}

void DesktopWatcher::reviewClasses()
{
    auto changed = withoutRepeats(std::exchange(_classChanged, {}));
    std::erase_if(changed, [this](xcb_window_t w) { return !_classless.contains(w); });
    if (changed.empty())
        return;
    auto facts = readWindowFacts(_connection, changed, FactsWanted::Grouping, false);
    std::vector<Launch> launched;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        // Not asked about, as the server stopped answering, or gone, with
        // its DestroyNotify on the way: looked at again next time.
        if (!facts[i].exists) {
            _classChanged.push_back(changed[i]);
            continue;
        }
        if (!facts[i].hasClass)
            continue;
        auto arrival = _classless.at(changed[i]);
        _classless.erase(changed[i]);
        selectWindowEvents(_connection, changed[i], false);
        auto key = applicationOf(changed[i], facts[i]);
        if (_registry.place(changed[i], key, arrival))
            launched.push_back({ applicationName(facts[i]), key });
    }
    if (!launched.empty())
        _announce(std::move(launched));
}

std::vector<xcb_window_t> DesktopWatcher::stackingOrder()
{
    if (hasManager()) {
        // The list tells which windows are clients; the server, how their
        // frames are stacked now.
        auto stacked = readWindowList(_connection.atoms().netClientListStacking);
        auto clients = stacked && !stacked->empty()
            ? std::move(*stacked)
            : readWindowList(_connection.atoms().netClientList).value_or(std::vector<xcb_window_t>());
        return stackedByFrames(_connection, clients);
    }
    return shownTopLevels();
}

} // namespace platform::x11
