#include "platform/gnome/AccessibleLaunches.h"

#include <dbus/dbus.h>

#include <cstring>
#include <utility>

namespace platform::gnome {

namespace {
constexpr const char* launcherOfTheBus = "org.a11y.Bus";
constexpr const char* desktopPath = "/org/a11y/atspi/accessible/root";
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
// Only the registry's word counts, and only about the desktop itself.
constexpr const char* registrations = "type='signal',sender='org.a11y.atspi.Registry',"
                                      "path='/org/a11y/atspi/accessible/root',"
                                      "interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'";

std::optional<std::string> busAddress(dbus::BusConnection& session, std::chrono::milliseconds limit)
{
    dbus::Message call(dbus_message_new_method_call(launcherOfTheBus, "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    auto reply = session.callAndWait(std::move(call), limit);
    const char* address = nullptr;
    if (!reply || !dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
        return std::nullopt;
    return std::string(address);
}

// The string in a variant, where it holds one that is not empty.
std::optional<std::string> stringIn(DBusMessageIter* variant)
{
    if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter inside;
    dbus_message_iter_recurse(variant, &inside);
    if (dbus_message_iter_get_arg_type(&inside) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&inside, &text);
    if (*text == '\0')
        return std::nullopt;
    return std::string(text);
}

struct Child {
    bool added;
    std::string busName;
    std::string path;
};

// A child added to the desktop or removed from it: the registry's event
// says "add" or "remove" and carries the child's reference, (bus name,
// object path), as its data.
std::optional<Child> changedChild(DBusMessage* message)
{
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(message, &arguments) || dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* kind = nullptr;
    dbus_message_iter_get_basic(&arguments, &kind);
    const bool added = std::strncmp(kind, "add", 3) == 0;
    if (!added && std::strncmp(kind, "remove", 6) != 0)
        return std::nullopt;
    // Past the two numbers to the data.
    for (int i = 0; i < 3; ++i)
        if (!dbus_message_iter_next(&arguments))
            return std::nullopt;
    if (dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    DBusMessageIter data;
    dbus_message_iter_recurse(&arguments, &data);
    if (dbus_message_iter_get_arg_type(&data) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter reference;
    dbus_message_iter_recurse(&data, &reference);
    if (dbus_message_iter_get_arg_type(&reference) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* busName = nullptr;
    dbus_message_iter_get_basic(&reference, &busName);
    if (!dbus_message_iter_next(&reference) || dbus_message_iter_get_arg_type(&reference) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&reference, &path);
    return Child { added, busName, path };
}
} // namespace

std::unique_ptr<AccessibleLaunches> AccessibleLaunches::open(dbus::BusConnection& session, AnnounceLaunch announce, std::chrono::milliseconds limit)
{
    // Asking a session that runs no accessibility bus would have the
    // session bus start one.
    if (!session.ownerOf(launcherOfTheBus, limit))
        return nullptr;
    auto address = busAddress(session, limit);
    if (!address)
        return nullptr;
    auto bus = dbus::BusConnection::openAt(*address, limit);
    if (!bus)
        return nullptr;
    std::unique_ptr<AccessibleLaunches> launches(new AccessibleLaunches(std::move(bus), std::move(announce)));
    if (!launches->subscribe(limit))
        return nullptr;
    return launches;
}

AccessibleLaunches::AccessibleLaunches(std::unique_ptr<dbus::BusConnection> bus, AnnounceLaunch announce)
    : _bus(std::move(bus))
    , _announce(std::move(announce))
{
}

bool AccessibleLaunches::subscribe(std::chrono::milliseconds limit)
{
    // A signal sent to us alone passes every match rule: the registry is
    // told apart by its unique name.
    auto registry = _bus->ownerOf("org.a11y.atspi.Registry", limit);
    if (!registry)
        return false;
    _registry = std::move(*registry);
    // A bus that goes takes its launches with it; the launcher goes on.
    _bus->listen([this](DBusMessage* message) { return handle(message); }, [this] { announceLaunches(); }, [] { });
    // Answered once the bus routes the registry's events to us: the
    // launches from then on reach us.
    dbus::Message call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const char* rule = registrations;
    if (!call || !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID))
        return false;
    return static_cast<bool>(_bus->callAndWait(std::move(call), limit));
}

bool AccessibleLaunches::handle(DBusMessage* message)
{
    if (!dbus_message_is_signal(message, objectEvents, "ChildrenChanged") || !dbus_message_has_path(message, desktopPath))
        return false;
    const char* sender = dbus_message_get_sender(message);
    if (!sender || sender != _registry)
        return true;
    auto child = changedChild(message);
    if (!child)
        return true;
    if (!child->added)
        _registered.erase(child->busName);
    else if (_registered.insert(child->busName).second)
        askName(child->busName, child->path);
    return true;
}

void AccessibleLaunches::askName(const std::string& application, const std::string& path)
{
    dbus::Message call(dbus_message_new_method_call(application.c_str(), path.c_str(), DBUS_INTERFACE_PROPERTIES, "Get"));
    const char* interface = "org.a11y.atspi.Accessible";
    const char* property = "Name";
    if (!call || !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID))
        return;
    // The reply comes inside libdbus's dispatch; the launch is told after.
    // A reply due after we have gone goes nowhere: the connection is ours.
    _bus->call(std::move(call), [this](dbus::Message reply) {
        DBusMessageIter arguments;
        // An application that does not say its name is a launch still,
        // of an application without one.
        std::optional<std::string> name;
        if (reply && dbus_message_iter_init(reply.raw(), &arguments))
            name = stringIn(&arguments);
        _named.push_back(std::move(name));
    });
}

void AccessibleLaunches::announceLaunches()
{
    for (auto& name : std::exchange(_named, {}))
        _announce(LaunchAnnouncement { std::move(name) });
}

} // namespace platform::gnome
