#include "platform/session/SessionProbe.h"

#include <dbus/dbus.h>

#include <utility>

namespace platform::session {

namespace {
template <class Call>
auto whileThere(const std::shared_ptr<SessionProbe*>& self, Call call)
{
    return [self = std::weak_ptr<SessionProbe*>(self), call = std::move(call)](auto&&... arguments) {
        if (auto there = self.lock())
            call(**there, std::forward<decltype(arguments)>(arguments)...);
    };
}
} // namespace

std::unique_ptr<SessionProbe> SessionProbe::begin(Done done)
{
    std::unique_ptr<SessionProbe> probe(new SessionProbe(std::move(done)));
    if (!probe->_offer.compositor)
        return nullptr;
    return probe;
}

SessionProbe::SessionProbe(Done done)
    : _done(std::move(done))
{
    _offer.compositor = wayland::WaylandConnection::open();
    if (!_offer.compositor)
        return;
    // The connection closes itself once this returns.
    _offer.compositor->listen(whileThere(_self, [](SessionProbe& probe) {
        probe._registryListed.reset();
        probe._offer.globals.reset();
        probe.finish();
    }));
    // The registry lists every global before it answers a sync sent after
    // the request for it: one round trip.
    _offer.globals = std::make_unique<wayland::Globals>(_offer.compositor->raw());
    _registryListed = _offer.compositor->sync(whileThere(_self, [](SessionProbe& probe) { probe.compositorAnswered(); }));
    if (!_registryListed || !_patience.start(patience, whileThere(_self, [](SessionProbe& probe) { probe.finish(); })))
        dropCompositor();
}

SessionProbe::~SessionProbe()
{
    // The question goes before its connection.
    _registryListed.reset();
}

void SessionProbe::dropCompositor()
{
    _registryListed.reset();
    _offer.globals.reset();
    if (_offer.compositor)
        _offer.compositor->close();
    _offer.compositor.reset();
}

void SessionProbe::compositorAnswered()
{
    _registryListed.reset();
    _compositorAnswered = true;
    if (_offer.globals->offersToplevelManager())
        return finish();
    keepWaiting();
    askBus();
}

void SessionProbe::keepWaiting()
{
    // The patience runs from the last answer, not from the start: time in
    // which we could not read an answer (the launcher stopped, or not
    // scheduled on a crowded machine) is not the session's silence. The
    // steps are few, so the choice stays bounded all the same.
    if (!_finishing && !_patience.start(patience, whileThere(_self, [](SessionProbe& probe) { probe.finish(); })))
        finish();
}

void SessionProbe::askBus()
{
    _offer.bus = dbus::BusConnection::connectSession(whileThere(_self, [](SessionProbe& probe, bool registered) {
        if (!registered)
            return probe.finish();
        probe.keepWaiting();
        probe.askNames();
    }));
    if (!_offer.bus)
        return finish();
    _offer.bus->listen(nullptr, whileThere(_self, [](SessionProbe& probe) { probe.finish(); }));
}

void SessionProbe::askNames()
{
    auto owner = [](std::optional<std::string>* into) {
        return [into](const dbus::Message& reply) {
            const char* name = nullptr;
            if (reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
                *into = name;
        };
    };
    auto present = [](bool* into) { return [into](const dbus::Message& reply) { *into = static_cast<bool>(reply); }; };
    // Counted as one more question until all are sent, so that an answer
    // that comes at once (from a bus just lost) ends nothing early.
    ++_questions;
    // All at once, so that the bus answers them in one round trip; KWin
    // is asked by its well-known name, which the bus routes to whoever
    // owns it (and answers with an error when nobody does).
    ask(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner", "org.kde.KWin", owner(&_kwinOwner));
    ask("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded", "oberlune-probe", present(&_kwinScripting));
    ask(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner", "org.gnome.Shell", [this](const dbus::Message& reply) {
        dbus_bool_t has = FALSE;
        _offer.gnomeShell = reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID) && has;
    });
    ask(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner", "org.a11y.Bus", [this](const dbus::Message& reply) {
        dbus_bool_t has = FALSE;
        _offer.accessibilityBus = reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID) && has;
    });
    answeredOne();
}

void SessionProbe::answeredOne()
{
    if (--_questions > 0)
        return keepWaiting();
    _busAnswered = true;
    finish();
}

void SessionProbe::ask(const char* destination, const char* path, const char* interface, const char* member, const char* argument,
    std::function<void(const dbus::Message&)> answered)
{
    if (!_offer.bus || _finishing)
        return;
    dbus::Message call(dbus_message_new_method_call(destination, path, interface, member));
    if (!call || !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID))
        return;
    // A name nobody owns is not to be started for a question.
    dbus_message_set_auto_start(call.raw(), FALSE);
    ++_questions;
    _offer.bus->call(std::move(call), whileThere(_self, [answered = std::move(answered)](SessionProbe& probe, dbus::Message reply) {
        answered(reply);
        probe.answeredOne();
    }));
}

void SessionProbe::finish()
{
    // Never from inside the call, hook or dispatch that led here: they may
    // still hold the connections handed on or dropped below.
    if (!_done || _finishing)
        return;
    _finishing = true;
    _patience.cancel();
    RunLoop::main().defer(whileThere(_self, [](SessionProbe& probe) { probe.conclude(); }));
}

void SessionProbe::conclude()
{
    if (!_compositorAnswered)
        dropCompositor();
    if (!_busAnswered)
        _offer.bus.reset();
    else if (_kwinOwner && _kwinScripting)
        _offer.kwin = _kwinOwner;
    if (!_offer.bus)
        _offer.gnomeShell = _offer.accessibilityBus = false;
    // A connection that failed meanwhile goes, its registry first.
    if (_offer.compositor && !_offer.compositor->alive())
        dropCompositor();
    // Whatever comes from now on is the backend's, or nobody's.
    if (_offer.compositor)
        _offer.compositor->listen(nullptr);
    if (_offer.bus)
        _offer.bus->listen(nullptr, nullptr);
    auto done = std::exchange(_done, nullptr);
    done(std::move(_offer));
}

} // namespace platform::session
