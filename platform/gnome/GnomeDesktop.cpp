#include "platform/gnome/GnomeDesktop.h"

#include "platform/gnome/ApplicationOnBus.h"

namespace platform::gnome {

namespace {
// The application a launch brings forward. Its owner on the bus is
// followed from the start, so that a launch finds it without asking.
constexpr const char* companionIdentifier = "com.jorvo.Quillmere";
} // namespace

std::unique_ptr<GnomeDesktop> GnomeDesktop::connect(std::shared_ptr<dbus::BusConnection> session, AnnounceLaunch announce)
{
    if (!session || !session->alive())
        return nullptr;
    return std::make_unique<GnomeDesktop>(std::move(session), std::move(announce));
}

GnomeDesktop::GnomeDesktop(std::shared_ptr<dbus::BusConnection> session, AnnounceLaunch announce)
    : _session(std::move(session))
    , _companion(*_session, companionIdentifier)
    , _companionPath(applicationObjectPath(companionIdentifier).value_or(""))
    , _launches(*_session, std::move(announce))
{
    // A bus that goes takes the companion with it; the launcher goes on.
    _session->listen([this](DBusMessage* message) { return handle(message); }, [] { });
}

GnomeDesktop::~GnomeDesktop()
{
    // The session may be shared, and outlive us.
    _session->listen(nullptr, nullptr);
}

bool GnomeDesktop::handle(DBusMessage* message)
{
    return _companion.handle(message);
}

std::vector<std::shared_ptr<ApplicationHandle>> GnomeDesktop::applicationsWithIdentifier(std::string_view identifier)
{
    std::vector<std::shared_ptr<ApplicationHandle>> found;
    const auto& owner = _companion.owner();
    if (identifier != _companion.name() || !owner || !_session->alive())
        return found;
    found.push_back(std::make_shared<ApplicationOnBus>(_session, *owner, _companionPath, _asking));
    return found;
}

} // namespace platform::gnome
