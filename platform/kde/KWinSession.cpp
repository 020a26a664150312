#include "platform/kde/KWinSession.h"

#include "platform/kde/KWinScripts.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace platform::kde {

namespace {
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
// An unload at the end answers within milliseconds; a KWin that is stuck
// must not keep the launcher from ending.
constexpr std::chrono::milliseconds unloadLimit { 500 };
constexpr std::chrono::seconds followUpWindow { 1 };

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
} // namespace

KWinSession::KWinSession(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce)
    : _bus(std::move(bus))
    , _kwin(std::move(kwin))
    , _announce(std::move(announce))
    , _watcherName("oberlune-launcher" + _bus->uniqueName())
{
    _bus->listen([this](DBusMessage* message) { return handle(message); }, [this] { announceLaunches(); }, [this] { windows.clear(); });
}

KWinSession::~KWinSession()
{
    // Waiting dispatches what comes meanwhile, "Done" among it, which would
    // unload from the list being walked.
    for (const auto& [name, source] : std::exchange(_loaded, {})) {
        auto call = scriptingCall(_kwin, "unloadScript");
        if (alive() && call && appendStrings(call, { &name }))
            _bus->callAndWait(std::move(call), unloadLimit);
    }
}

bool KWinSession::watch()
{
    auto text = watcherScript(_bus->uniqueName());
    return text && run(*text, _watcherName);
}

bool KWinSession::activate(const std::string& windowId)
{
    if (!alive())
        return false;
    auto name = "oberlune-activate" + _bus->uniqueName() + "-" + std::to_string(++_activations);
    auto text = activationScript(windowId, _bus->uniqueName(), name);
    if (!text)
        return false;
    auto now = std::chrono::steady_clock::now();
    if (_lastLaunch && now - _lastLaunch->at < followUpWindow)
        _followUp = FollowUp { _lastLaunch->name, windowId, now + followUpWindow };
    return run(*text, name);
}

bool KWinSession::run(const std::string& text, const std::string& name)
{
    auto source = ScriptSource::hold(text);
    auto load = scriptingCall(_kwin, "loadScript");
    if (!source || !load || !appendStrings(load, { &source->path(), &name }))
        return false;
    _loaded[name] = std::make_shared<ScriptSource>(std::move(*source));
    _bus->call(std::move(load), [this](dbus::Message loaded) {
        std::int32_t id = -1;
        if (!loaded || !dbus_message_get_args(loaded.raw(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID) || id < 0)
            return;
        // Starts every script loaded and not yet running: ours.
        _bus->call(scriptingCall(_kwin, "start"), nullptr);
    });
    return true;
}

void KWinSession::unload(const std::string& name)
{
    auto call = scriptingCall(_kwin, "unloadScript");
    if (!call || !appendStrings(call, { &name }))
        return;
    _loaded.erase(name);
    _bus->call(std::move(call), nullptr);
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
    const char* windowClass = nullptr;
    const char* desktopFileName = nullptr;
    dbus_bool_t existing = FALSE;
    std::optional<std::string> launched;
    bool understood = false;
    if (dbus_message_has_member(message, "Added"))
        understood = dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &id, DBUS_TYPE_STRING, &windowClass, DBUS_TYPE_STRING,
            &desktopFileName, DBUS_TYPE_BOOLEAN, &existing, DBUS_TYPE_INVALID);
    else if (dbus_message_has_member(message, "Removed") || dbus_message_has_member(message, "Activated")
        || dbus_message_has_member(message, "Done"))
        understood = dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID);
    if (!understood)
        return false;
    if (dbus_message_has_member(message, "Done")) {
        if (id != _watcherName && _loaded.count(id))
            unload(id);
    } else if (dbus_message_has_member(message, "Added"))
        launched = windows.add(id, windowClass, desktopFileName, existing);
    else if (dbus_message_has_member(message, "Removed"))
        windows.remove(id);
    else
        windows.activated(id);
    dbus::Message reply(dbus_message_new_method_return(message));
    _bus->send(reply);
    if (launched)
        _launches.push_back(*launched);
    else if (dbus_message_has_member(message, "Activated"))
        followUp(id);
    return true;
}

void KWinSession::announceLaunches()
{
    for (auto& name : std::exchange(_launches, {})) {
        _lastLaunch = Launch { name, std::chrono::steady_clock::now() };
        _announce(LaunchAnnouncement { name });
    }
}

void KWinSession::followUp(const std::string& activatedWindow)
{
    if (!_followUp)
        return;
    auto pending = *_followUp;
    if (std::chrono::steady_clock::now() > pending.until) {
        _followUp.reset();
        return;
    }
    if (windows.nameOf(activatedWindow) != pending.launchedName)
        return;
    // Once: a later change is the user's.
    _lastLaunch.reset();
    _followUp.reset();
    activate(pending.windowId);
}

} // namespace platform::kde
