#include "platform/kde/KWinDesktop.h"

namespace platform::kde {

namespace {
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
} // namespace

std::unique_ptr<KWinDesktop> KWinDesktop::connect(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce)
{
    if (!bus || !bus->alive())
        return nullptr;
    auto session = std::make_shared<KWinSession>(std::move(bus), std::move(kwin), std::move(announce));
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
