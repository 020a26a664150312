#pragma once

#include "platform/session/SessionProbe.h"
#include "platform/desktop/DesktopBackend.h"

#include <memory>

namespace platform::session {

// The desktop of a Wayland session while the session is asked which one
// it is, and then the backend chosen. Until that backend is connected no
// application is running and nothing is announced: the installer is
// started meanwhile, and the backends count windows of its own that they
// find already there as launches.
class ChoosingDesktop final : public DesktopBackend {
public:
    // Nothing when the session names no compositor that takes us.
    static std::unique_ptr<ChoosingDesktop> begin(AnnounceLaunch announce);

    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

    // Whether the choice has been made (a backend or none).
    bool chosen() const { return !_probe; }

private:
    explicit ChoosingDesktop(AnnounceLaunch announce)
        : _announce(std::move(announce))
    {
    }
    void choose(SessionOffer offer);

    AnnounceLaunch _announce;
    std::unique_ptr<SessionProbe> _probe;
    std::unique_ptr<DesktopBackend> _backend;
};

} // namespace platform::session
