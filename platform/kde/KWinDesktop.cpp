#include "platform/kde/KWinDesktop.h"

#include "platform/wayland/WaylandConnection.h"

#include <dbus/dbus.h>

#include <chrono>

namespace platform::kde {

namespace {
// The bus and KWin answer within milliseconds; one that has not within
// this long is stuck, and the launcher goes on without it rather than keep
// the user waiting for the installer.
constexpr std::chrono::milliseconds busLimit { 1000 };
constexpr const char* kwinName = "org.kde.KWin";

class KWinApplication final : public ApplicationHandle {
public:
    KWinApplication(std::weak_ptr<KWinSession> session, std::string windowId)
        : _session(std::move(session))
        , _windowId(std::move(windowId))
    {
    }
    // KWin's scripts activate as the user would.
    bool activate(ActivationPrecedence) override
    {
        auto session = _session.lock();
        return session && session->activate(_windowId);
    }

private:
    std::weak_ptr<KWinSession> _session;
    std::string _windowId;
};

// KWin also serves X11 sessions (kwin_x11), where the X11 backend knows
// more; this one is for the Wayland compositor only.
bool inWaylandSession()
{
    return wayland::WaylandConnection::open() != nullptr;
}

// Whether `kwin` offers scripting: it says whether a script is loaded.
bool offersScripting(dbus::BusConnection& bus, const std::string& kwin)
{
    dbus::Message call(dbus_message_new_method_call(kwin.c_str(), "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded"));
    const char* name = "oberlune-probe";
    if (!call || !dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return false;
    auto reply = bus.callAndWait(std::move(call), busLimit);
    dbus_bool_t loaded = FALSE;
    return reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_BOOLEAN, &loaded, DBUS_TYPE_INVALID);
}
} // namespace

std::unique_ptr<KWinDesktop> KWinDesktop::connect(AnnounceLaunch announce)
{
    if (!inWaylandSession())
        return nullptr;
    auto bus = dbus::BusConnection::openSession(busLimit);
    if (!bus)
        return nullptr;
    auto kwin = bus->ownerOf(kwinName, busLimit);
    if (!kwin || !offersScripting(*bus, *kwin))
        return nullptr;
    auto session = std::make_shared<KWinSession>(std::move(bus), std::move(*kwin), std::move(announce));
    if (!session->watch())
        return nullptr;
    return std::unique_ptr<KWinDesktop>(new KWinDesktop(std::move(session)));
}

std::vector<std::shared_ptr<ApplicationHandle>> KWinDesktop::applicationsWithIdentifier(std::string_view identifier)
{
    std::vector<std::shared_ptr<ApplicationHandle>> found;
    if (!_session->alive())
        return found;
    for (const auto& id : _session->windows.withIdentifier(identifier))
        found.push_back(std::make_shared<KWinApplication>(_session, id));
    return found;
}

} // namespace platform::kde
