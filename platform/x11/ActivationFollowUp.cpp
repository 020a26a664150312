#include "platform/x11/ActivationFollowUp.h"

#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/X11Application.h"
#include "platform/x11/XProperties.h"

namespace platform::x11 {

namespace {
// The managers that take the front back do so within tens of
// milliseconds of the launch; a change later than this is the user's.
constexpr xcb_timestamp_t followUpLimitMs = 1000;
} // namespace

ActivationFollowUp::ActivationFollowUp(XConnection& connection, DesktopWatcher& watcher)
    : _connection(connection)
    , _watcher(watcher)
{
}

ActivationFollowUp::Announcing::Announcing(ActivationFollowUp& followUp, const ApplicationKey& launched)
    : _followUp(followUp)
    , _outer(std::move(followUp._announcing))
{
    _followUp._announcing = launched;
}

ActivationFollowUp::Announcing::~Announcing()
{
    _followUp._announcing = std::move(_outer);
}

void ActivationFollowUp::activated(xcb_window_t window, ActivationPrecedence precedence, xcb_timestamp_t time, unsigned int sequence)
{
    // An activation for no launch, or one the server could not time, has
    // nothing to follow up.
    if (!_announcing || time == XCB_CURRENT_TIME) {
        _pending.reset();
        return;
    }
    _pending = Pending { *_announcing, window, precedence, time, sequence };
}

void ActivationFollowUp::handle(const xcb_generic_event_t& event)
{
    if (!_pending || !isEvent(event, XCB_PROPERTY_NOTIFY))
        return;
    const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notice.window != _connection.root() || notice.atom != _connection.atoms().netActiveWindow)
        return;
    // What changed before the manager had our request is not its answer.
    if (precedes(event, _pending->sequence))
        return;
    // Server time wraps around after 49 days: only the difference counts.
    if (static_cast<xcb_timestamp_t>(notice.time - _pending->time) > followUpLimitMs) {
        _pending.reset();
        _activeChanged = false;
        return;
    }
    // Read once the events at hand are handled, when the watcher knows
    // the windows they brought.
    _activeChanged = true;
}

void ActivationFollowUp::catchUp()
{
    if (!_pending || !_activeChanged)
        return;
    _activeChanged = false;
    if (!_connection.settle() || !_connection.mayAsk())
        return;
    const auto& atoms = _connection.atoms();
    auto active = firstWordOf(
        _connection.wait(requestWords(_connection.raw(), _connection.root(), atoms.netActiveWindow, XCB_ATOM_WINDOW, 1), xcb_get_property_reply)
            .get(),
        XCB_ATOM_WINDOW);
    if (!_pending || !active || _watcher.applicationOf(*active) != _pending->launched)
        return;
    auto again = *_pending;
    _pending.reset();
    requestActivation(_connection, again.window, again.precedence);
    _connection.flush();
}

} // namespace platform::x11
