#include "platform/gnome/GnomeDesktop.h"

#include "platform/gnome/ApplicationOnBus.h"

#include <chrono>

namespace platform::gnome {

namespace {
// As for KWin: the buses answer within milliseconds, and one that has not
// within this long is stuck.
constexpr std::chrono::milliseconds busLimit { 1000 };
} // namespace

std::unique_ptr<GnomeDesktop> GnomeDesktop::connect(std::shared_ptr<dbus::BusConnection> session, AnnounceLaunch announce)
{
    if (!session || !session->alive())
        return nullptr;
    auto launches = AccessibleLaunches::open(*session, std::move(announce), busLimit);
    if (!launches)
        return nullptr;
    return std::unique_ptr<GnomeDesktop>(new GnomeDesktop(std::move(session), std::move(launches)));
}

std::vector<std::shared_ptr<ApplicationHandle>> GnomeDesktop::applicationsWithIdentifier(std::string_view identifier)
{
    std::vector<std::shared_ptr<ApplicationHandle>> found;
    auto path = applicationObjectPath(identifier);
    if (!path || !_session->alive())
        return found;
    const std::string name(identifier);
    if (_session->ownerOf(name.c_str(), busLimit))
        found.push_back(std::make_shared<ApplicationOnBus>(_session, name, *path));
    return found;
}

} // namespace platform::gnome
