#include "platform/x11/WindowFacts.h"

#include "platform/x11/XProperties.h"

#include <algorithm>

namespace platform::x11 {

namespace {
struct Requests {
    xcb_void_cookie_t selection {};
    xcb_get_property_cookie_t pid, machine, leader, transientFor, wmClass, gtkApplicationId, kdeDesktopFile;
};

Requests sendRequests(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window, FactsWanted wanted, bool watchDestruction)
{
    Requests requests {};
    if (watchDestruction) {
        // Sent first, so that a window whose properties we get was still
        // there when we started to watch it.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        requests.selection = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &events);
    }
    requests.pid = requestWords(c, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 1);
    requests.machine = requestText(c, window, XCB_ATOM_WM_CLIENT_MACHINE);
    requests.leader = requestWords(c, window, atoms.wmClientLeader, XCB_ATOM_WINDOW, 1);
    requests.transientFor = requestWords(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    requests.wmClass = requestText(c, window, XCB_ATOM_WM_CLASS);
    if (wanted == FactsWanted::Identity) {
        requests.gtkApplicationId = requestText(c, window, atoms.gtkApplicationId);
        requests.kdeDesktopFile = requestText(c, window, atoms.kdeNetWmDesktopFile);
    }
    return requests;
}

WindowFacts receiveFacts(XConnection& connection, const Requests& requests, FactsWanted wanted, bool watchDestruction)
{
    auto property = [&](xcb_get_property_cookie_t cookie) { return connection.wait(cookie, xcb_get_property_reply); };
    WindowFacts facts;
    auto pid = property(requests.pid);
    auto machine = property(requests.machine);
    auto leader = property(requests.leader);
    auto transientFor = property(requests.transientFor);
    auto wmClass = property(requests.wmClass);
    // Its replies, come first, have told how the selection went.
    bool selected = !watchDestruction || connection.succeeded(requests.selection);
    // A reply of any kind, even "no such property", means the window was there.
    facts.exists = selected && wmClass;
    facts.pid = firstWordOf(pid.get(), XCB_ATOM_CARDINAL);
    facts.machine = textOf(machine.get());
    facts.leader = firstWordOf(leader.get(), XCB_ATOM_WINDOW);
    facts.transientFor = firstWordOf(transientFor.get(), XCB_ATOM_WINDOW);
    facts.hasClass = wmClass && wmClass->type != XCB_ATOM_NONE;
    facts.wmClass = textOf(wmClass.get());
    if (wanted == FactsWanted::Identity) {
        facts.gtkApplicationId = textOf(property(requests.gtkApplicationId).get());
        facts.kdeDesktopFile = textOf(property(requests.kdeDesktopFile).get());
    }
    return facts;
}
} // namespace

std::vector<WindowFacts> readWindowFacts(XConnection& connection, const std::vector<xcb_window_t>& windows, FactsWanted wanted,
    bool watchDestruction)
{
    // Windows whose facts go out together. xcb keeps every request awaiting
    // a reply in a list it searches, and a server that stops reading would
    // leave a long list of them in the socket: a batch's replies come in
    // before the next batch is sent.
    constexpr std::size_t batch = 256;
    std::vector<WindowFacts> facts(windows.size());
    std::vector<Requests> requests;
    for (std::size_t start = 0; start < windows.size() && connection.mayAsk(); start += batch) {
        auto end = std::min(windows.size(), start + batch);
        requests.clear();
        for (auto i = start; i < end; ++i)
            requests.push_back(sendRequests(connection.raw(), connection.atoms(), windows[i], wanted, watchDestruction));
        for (auto i = start; i < end; ++i)
            facts[i] = receiveFacts(connection, requests[i - start], wanted, watchDestruction);
    }
    return facts;
}

ApplicationKey applicationKey(xcb_window_t window, const WindowFacts& facts)
{
    if (facts.pid && facts.machine)
        return { ApplicationKey::Kind::Process, *facts.pid, *facts.machine };
    if (facts.leader && *facts.leader != XCB_WINDOW_NONE)
        return { ApplicationKey::Kind::Leader, *facts.leader, {} };
    return { ApplicationKey::Kind::Window, window, {} };
}

std::optional<std::string> applicationName(const WindowFacts& facts)
{
    if (!facts.wmClass)
        return std::nullopt;
    auto className = parseClassHint(*facts.wmClass).className;
    if (!className)
        return std::nullopt;
    return nameFromBytes(*className);
}

bool carriesIdentifier(const WindowFacts& facts, std::string_view identifier)
{
    if (facts.gtkApplicationId == identifier)
        return true;
    if (facts.kdeDesktopFile) {
        std::string_view file = *facts.kdeDesktopFile;
        constexpr std::string_view suffix = ".desktop";
        if (file.ends_with(suffix))
            file.remove_suffix(suffix.size());
        if (file == identifier)
            return true;
    }
    if (facts.wmClass) {
        auto hint = parseClassHint(*facts.wmClass);
        return hint.instance == identifier || hint.className == identifier;
    }
    return false;
}

} // namespace platform::x11
