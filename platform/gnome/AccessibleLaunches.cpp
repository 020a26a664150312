#include "platform/gnome/AccessibleLaunches.h"

#include "platform/desktop/Offspring.h"
#include "platform/gnome/AccessibilityBus.h"
#include "platform/posix/RunLoop.h"

#include <dbus/dbus.h>

#include <utility>

namespace platform::gnome {

namespace {
constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* desktopPath = "/org/a11y/atspi/accessible/root";
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
// Only the registry's word counts, and only about the desktop itself.
constexpr const char* registrations = "type='signal',sender='org.a11y.atspi.Registry',"
                                      "path='/org/a11y/atspi/accessible/root',"
                                      "interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'";
// Enough to keep the answers coming without a pause, few enough that a
// flood costs little while it is asked about.
constexpr std::size_t questionsAtOnce = 64;

// A call that starts nothing: a name it goes to that nobody owns, or that
// its owner has just left, brings an error back, not a program.
dbus::Message callTo(const char* destination, const char* path, const char* interface, const char* member)
{
    dbus::Message call(dbus_message_new_method_call(destination, path, interface, member));
    if (call)
        dbus_message_set_auto_start(call.raw(), FALSE);
    return call;
}

dbus::Message askingTheBus(const char* member, const char* argument)
{
    auto call = callTo(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member);
    if (call && !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID))
        return dbus::Message();
    return call;
}
} // namespace

AccessibleLaunches::AccessibleLaunches(dbus::BusConnection& session, AnnounceLaunch announce)
    : _announce(std::move(announce))
{
    findAccessibilityBus(session, [this, here = std::weak_ptr<bool>(_here)](std::optional<std::string> address) {
        if (!here.expired() && address)
            join(*address);
    });
}

void AccessibleLaunches::join(const std::string& address)
{
    // The bus is ours alone: what it answers after we have gone goes
    // nowhere.
    _bus = dbus::BusConnection::connectAt(address, [this](bool registered) {
        if (registered)
            subscribe();
    });
    if (!_bus)
        return;
    // A bus that goes takes its launches with it; the launcher goes on.
    _bus->listen([this](DBusMessage* message) { return handle(message); }, [] { });
}

void AccessibleLaunches::subscribe()
{
    // A signal sent to us alone passes every match rule: the registry is
    // told apart by its unique name, asked first, as the bus answers in
    // order. Asking who owns a name starts nothing; a session without a
    // registry is left at that.
    _bus->call(askingTheBus("GetNameOwner", registryName), [this](dbus::Message reply) {
        const char* owner = nullptr;
        if (reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner[0] == ':')
            _registry = owner;
    });
    // Once the bus routes the registry's events to us, the desktop is
    // listed: what registers from then on is told to us, and what
    // registered before is in the list.
    _bus->call(askingTheBus("AddMatch", registrations), [this](dbus::Message reply) {
        if (reply && !_registry.empty())
            listDesktop();
    });
}

void AccessibleLaunches::listDesktop()
{
    _bus->call(callTo(_registry.c_str(), desktopPath, "org.a11y.atspi.Accessible", "GetChildren"), [this](dbus::Message reply) {
        for (auto& child : childrenIn(reply.raw()))
            if (!_registrations.tracks(child) && _listed.insert(child).second)
                ask({ std::move(child), Question::Process });
    });
}

bool AccessibleLaunches::handle(DBusMessage* message)
{
    if (!dbus_message_is_signal(message, objectEvents, "ChildrenChanged") || !dbus_message_has_path(message, desktopPath))
        return false;
    const char* sender = dbus_message_get_sender(message);
    if (_registry.empty() || !sender || sender != _registry)
        return true;
    auto change = childChange(message);
    if (!change)
        return true;
    // The registry tells in order: a reference listed and told again has
    // left and come back since.
    _listed.erase(change->child);
    if (!change->added)
        _registrations.forget(change->child);
    else if (_registrations.place(change->child, change->child.busName, desktop::Arrival::Opened))
        ask({ std::move(change->child), Question::Name });
    return true;
}

void AccessibleLaunches::ask(Asked asked)
{
    _unasked.push_back(std::move(asked));
    askNext();
}

void AccessibleLaunches::askNext()
{
    // A call that fails at once is answered at once, from inside this
    // loop: it carries on from there rather than start over below it.
    if (_askingNext)
        return;
    _askingNext = true;
    while (_asking < questionsAtOnce && !_unasked.empty()) {
        auto next = std::move(_unasked.front());
        _unasked.pop_front();
        ++_asking;
        if (next.question == Question::Process)
            askProcess(std::move(next.reference));
        else
            askName(std::move(next.reference));
    }
    _askingNext = false;
}

void AccessibleLaunches::answered()
{
    --_asking;
    askNext();
}

void AccessibleLaunches::askProcess(AccessibleReference reference)
{
    auto call = askingTheBus("GetConnectionUnixProcessID", reference.busName.c_str());
    _bus->call(std::move(call), [this, reference = std::move(reference)](dbus::Message reply) {
        dbus_uint32_t pid = 0;
        if (!reply || !dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
            pid = 0;
        // Left meanwhile, or told of since: the registry's word is newer.
        if (_listed.erase(reference)) {
            // The installer, or what it started, may have registered
            // before we listed: that is a launch all the same.
            const bool ours = pid > 0 && desktop::descendsFromUs(static_cast<pid_t>(pid));
            if (_registrations.place(reference, reference.busName, ours ? desktop::Arrival::Opened : desktop::Arrival::Running))
                _unasked.push_back({ reference, Question::Name });
        }
        answered();
    });
}

void AccessibleLaunches::askName(AccessibleReference reference)
{
    auto call = callTo(reference.busName.c_str(), reference.path.c_str(), DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = "org.a11y.atspi.Accessible";
    const char* property = "Name";
    if (call && !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID))
        call = dbus::Message();
    _bus->call(std::move(call), [this](dbus::Message reply) {
        // An application that does not say its name is a launch still,
        // of an application without one.
        auto name = stringPropertyIn(reply.raw());
        // The reply comes inside libdbus's dispatch, which must not be
        // re-entered: the launch is told from the top of the loop.
        RunLoop::main().defer([this, here = std::weak_ptr<bool>(_here), name = std::move(name)] {
            if (!here.expired())
                _announce(LaunchAnnouncement { name });
        });
        answered();
    });
}

} // namespace platform::gnome
