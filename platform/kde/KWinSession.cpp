#include "platform/kde/KWinSession.h"

#include "platform/desktop/Offspring.h"
#include "platform/posix/RunLoop.h"

#include <dbus/dbus.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

namespace platform::kde {

namespace {
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
// At the end, the launcher waits this long at most, whatever KWin or the
// bus does.
constexpr int endLimitMilliseconds = 500;

dbus::Message scriptingCall(const std::string& kwin, const char* member)
{
    return dbus::Message(dbus_message_new_method_call(kwin.c_str(), scriptingPath, scriptingInterface, member));
}

bool appendStrings(const dbus::Message& message, std::initializer_list<const std::string*> values)
{
    for (const auto* value : values) {
        const char* text = value->c_str();
        if (!dbus_message_append_args(message.raw(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
            return false;
    }
    return true;
}

// A monotonic clock for the follow-up, in the milliseconds it counts in.
desktop::FollowUp<std::string, std::string>::Stamp now()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// A window already open when the script started is a launch when it is of
// a process of ours: the installer may map its window before KWin has run
// the script.
desktop::Arrival arrivalOf(bool existing, const char* pid)
{
    if (!existing)
        return desktop::Arrival::Opened;
    int number = 0;
    auto end = pid + std::strlen(pid);
    auto [at, error] = std::from_chars(pid, end, number);
    bool ours = error == std::errc() && at == end && number > 0 && desktop::descendsFromUs(number);
    return ours ? desktop::Arrival::Opened : desktop::Arrival::Running;
}
} // namespace

KWinSession::KWinSession(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce)
    : _bus(std::move(bus))
    , _kwin(std::move(kwin))
    , _announce(std::move(announce))
    , _watcherName("oberlune-launcher" + _bus->uniqueName())
{
    _bus->listen([this](DBusMessage* message) { return handle(message); }, [this] {
        windows.clear();
        _followUp.cancel();
    });
}

KWinSession::~KWinSession()
{
    if (!_watcher || !alive())
        return;
    // The unload wants no answer. The bus daemon handles a peer's messages
    // in the order they came, so once it has answered a question of ours
    // sent after it, the unload waits in KWin's queue, and KWin acts on it
    // whenever it reads again: a KWin that has stopped answering holds
    // nobody up. The one wait reads only this socket and runs no handler.
    auto unload = scriptingCall(_kwin, "unloadScript");
    if (!unload || !appendStrings(unload, { &_watcherName }))
        return;
    dbus_message_set_no_reply(unload.raw(), TRUE);
    dbus::Message heard(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"));
    if (!heard || !_bus->send(unload))
        return;
    DBusError error;
    dbus_error_init(&error);
    dbus::Message reply(dbus_connection_send_with_reply_and_block(_bus->raw(), heard.raw(), endLimitMilliseconds, &error));
    dbus_error_free(&error);
}

bool KWinSession::watch()
{
    auto text = watcherScript(_bus->uniqueName());
    if (!text)
        return false;
    _watcher = ScriptSource::hold(*text);
    auto load = scriptingCall(_kwin, "loadScript");
    if (!_watcher || !load || !appendStrings(load, { &_watcher->path(), &_watcherName }))
        return false;
    _bus->call(std::move(load), [this](dbus::Message loaded) {
        std::int32_t id = -1;
        if (!loaded || !dbus_message_get_args(loaded.raw(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID) || id < 0)
            return;
        // Starts every script loaded and not yet running: ours.
        _bus->call(scriptingCall(_kwin, "start"), nullptr);
    });
    return true;
}

bool KWinSession::activate(const std::string& windowId)
{
    if (!alive() || !_answering)
        return false;
    _answering->window = windowId;
    _followUp.requested(_answering->launched, windowId, now());
    return true;
}

bool KWinSession::handle(DBusMessage* message)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL
        || !dbus_message_has_path(message, launcherPath) || !dbus_message_has_interface(message, launcherInterface))
        return false;
    // Anyone on the session bus may call us; only KWin is listened to.
    const char* sender = dbus_message_get_sender(message);
    if (!sender || _kwin != sender)
        return false;
    const char* id = nullptr;
    if (dbus_message_has_member(message, "Added")) {
        const char* windowClass = nullptr;
        const char* desktopFileName = nullptr;
        const char* pid = nullptr;
        dbus_bool_t existing = FALSE;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &id, DBUS_TYPE_STRING, &windowClass, DBUS_TYPE_STRING,
                &desktopFileName, DBUS_TYPE_STRING, &pid, DBUS_TYPE_BOOLEAN, &existing, DBUS_TYPE_INVALID))
            return false;
        auto launched = windows.add(id, windowClass, desktopFileName, arrivalOf(existing, pid));
        if (!launched) {
            answer(message, {});
            return true;
        }
        // Announced from the top of the loop, out of libdbus's dispatch;
        // the report waits for its answer until then.
        auto report = std::make_shared<dbus::Message>(dbus_message_ref(message));
        RunLoop::main().defer([this, present = std::weak_ptr<bool>(_present), report, name = std::move(*launched)] {
            if (!present.expired())
                announce(*report, name);
        });
        return true;
    }
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID))
        return false;
    if (dbus_message_has_member(message, "Removed")) {
        windows.remove(id);
        answer(message, {});
    } else if (dbus_message_has_member(message, "Activated")) {
        windows.activated(id);
        auto again = _followUp.becameActive(windows.nameOf(id), now());
        answer(message, again.value_or(std::string()));
    } else {
        return false;
    }
    return true;
}

void KWinSession::announce(const dbus::Message& report, const std::string& name)
{
    Answering answering { name, std::nullopt };
    auto* outer = std::exchange(_answering, &answering);
    _announce(LaunchAnnouncement { name });
    _answering = outer;
    answer(report.raw(), answering.window.value_or(std::string()));
}

void KWinSession::answer(DBusMessage* report, const std::string& windowId)
{
    dbus::Message reply(dbus_message_new_method_return(report));
    const char* text = windowId.c_str();
    if (reply && dbus_message_append_args(reply.raw(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        _bus->send(reply);
}

} // namespace platform::kde
