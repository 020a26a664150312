#include "platform/x11/ActivationFollowUp.h"

#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/X11Application.h"
#include "platform/x11/XProperties.h"

#include <algorithm>

namespace platform::x11 {

ActivationFollowUp::ActivationFollowUp(XConnection& connection, DesktopWatcher& watcher)
    : _connection(connection)
    , _watcher(watcher)
{
}

void ActivationFollowUp::requested(std::optional<ApplicationKey> launched, xcb_window_t window, ActivationPrecedence precedence,
    xcb_timestamp_t time, unsigned int sequence)
{
    // One the server could not time has no second to be measured from.
    if (time == XCB_CURRENT_TIME)
        launched.reset();
    _launched = launched;
    _requested = time;
    _answered.clear();
    _policy.requested(std::move(launched), window, time);
    _precedence = precedence;
    _sequence = sequence;
    _activeChanged.reset();
}

void ActivationFollowUp::handle(const xcb_generic_event_t& event)
{
    if (!isEvent(event, XCB_PROPERTY_NOTIFY))
        return;
    const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notice.window != _connection.root() || notice.atom != _connection.atoms().netActiveWindow)
        return;
    // What changed before the manager had our request is not its answer,
    // and, stamped before the request, would end the wait for one.
    if (precedes(event, _sequence))
        return;
    if (!_policy.awaits(notice.time)) {
        _activeChanged.reset();
        return;
    }
    // Read once the events at hand are handled, when the watcher knows
    // the windows they brought.
    _activeChanged = notice.time;
}

void ActivationFollowUp::catchUp()
{
    if (!_activeChanged)
        return;
    const auto at = *_activeChanged;
    _activeChanged.reset();
    if (!_connection.settle() || !_connection.mayAsk())
        return;
    const auto& atoms = _connection.atoms();
    auto active = firstWordOf(
        _connection.wait(requestWords(_connection.raw(), _connection.root(), atoms.netActiveWindow, XCB_ATOM_WINDOW, 1), xcb_get_property_reply)
            .get(),
        XCB_ATOM_WINDOW);
    if (active && std::count(_answered.begin(), _answered.end(), *active) >= answersPerWindow)
        return;
    auto again = _policy.becameActive(active ? _watcher.applicationOf(*active) : std::nullopt, at);
    if (!again)
        return;
    auto sent = requestActivation(_connection, *again, _precedence);
    // The request just sent starts no follow-up of its own; but another
    // window of the application launched may yet take the front within
    // the time the first request left, as a dialog an installer opens a
    // moment after its main window does under managers that give it the
    // front too. Whether the main window took the front before the
    // manager had our request, and so spent nothing, or after, is down to
    // how busy the machine is. Each window twice at most: a manager that
    // will not let one go gets no tug of war.
    _sequence = sent.sequence;
    _answered.push_back(*active);
    _policy.requested(_launched, *again, _requested);
    _connection.flush();
}

} // namespace platform::x11
