#include "platform/x11/DesktopWatcher.h"

#include "platform/x11/FrameStacking.h"
#include "platform/x11/XProperties.h"

#include <algorithm>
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
} // namespace

DesktopWatcher::DesktopWatcher(XConnection& connection, Announce announce)
    : _connection(connection)
    , _announce(std::move(announce))
{
}

void DesktopWatcher::start()
{
    // Listen first, then look: whatever changes after the look is heard.
    selectRootEvents();
    _manager = findManager();
    if (hasManager()) {
        selectRootEvents();
        reviewClientList(true);
    } else {
        reviewTopLevels();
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
        if (notice.window != _connection.root())
            return;
        if (notice.atom == _connection.atoms().netSupportingWmCheck)
            reviewManager();
        else if (notice.atom == _connection.atoms().netClientList && hasManager() && !precedes(event, _clientListRead)
            && _clientListReview == Review::None)
            _clientListReview = Review::Announcing;
    } else if (isEvent(event, XCB_DESTROY_NOTIFY)) {
        const auto& notice = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        _registry.forget(notice.window);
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
        _clientListReview = Review::None;
    if (_clientListReview != Review::None)
        reviewClientList(_clientListReview == Review::Quiet);
    if (!_mapped.empty()) {
        auto mapped = withoutRepeats(std::exchange(_mapped, {}));
        std::erase_if(mapped, [this](xcb_window_t w) { return _registry.tracks(w); });
        if (!hasManager())
            adopt(std::move(mapped), false);
    }
}

void DesktopWatcher::reviewManager()
{
    auto previous = _manager;
    _manager = findManager();
    if (_manager == previous)
        return;
    selectRootEvents();
    if (hasManager())
        reviewClientList(false);
    else
        // Whatever is up as the manager leaves was up before.
        reviewTopLevels();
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

void DesktopWatcher::reviewClientList(bool quietly)
{
    auto listed = readWindowList(_connection.atoms().netClientList, &_clientListRead);
    if (!listed) {
        // Read again at a later catch-up, as quietly as this one.
        _clientListReview = quietly ? Review::Quiet : Review::Announcing;
        return;
    }
    _clientListReview = Review::None;
    forgetDestroyedBefore(_clientListRead);
    std::erase_if(*listed, [this](xcb_window_t w) { return _registry.tracks(w); });
    adopt(std::move(*listed), quietly);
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
        _registry.forget(reinterpret_cast<const xcb_destroy_notify_event_t&>(*event).window);
}

void DesktopWatcher::reviewTopLevels()
{
    auto shown = shownTopLevels();
    std::erase_if(shown, [this](xcb_window_t w) { return _registry.tracks(w); });
    adopt(std::move(shown), true);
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

void DesktopWatcher::adopt(std::vector<xcb_window_t> windows, bool quietly)
{
    if (windows.empty())
        return;
    auto facts = readWindowFacts(_connection, windows, FactsWanted::Grouping, true);
    std::vector<std::pair<std::optional<std::string>, ApplicationKey>> launched;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Gone before we could watch it: it will send us no DestroyNotify.
        if (!facts[i].exists)
            continue;
        auto key = applicationKey(windows[i], facts[i]);
        if (_registry.add(windows[i], key) && !quietly)
            launched.emplace_back(applicationName(facts[i]), key);
    }
    // Only now, with the registry complete: an observer may run the loop,
    // and with it this watcher, before it returns.
    if (launched.empty())
        return;
    const auto burst = ++_bursts;
    for (const auto& [name, key] : launched) {
        _burst = burst;
        _announce(name, key);
    }
    _burst = 0;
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
