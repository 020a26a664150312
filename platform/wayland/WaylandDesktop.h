#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/wayland/WaylandSession.h"

#include <memory>

namespace platform::wayland {

// A wlroots compositor (sway, phoc and their kin), spoken to through its
// foreign-toplevel manager: launches are the first toplevels of an app_id,
// and activation asks for a toplevel on the first seat.
class WaylandDesktop final : public DesktopBackend {
public:
    // Serves the compositor on `connection`, whose `globals` it has listed
    // already; nothing when it offers no foreign-toplevel manager.
    static std::unique_ptr<WaylandDesktop> connect(
        std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Globals> globals, AnnounceLaunch announce);

    // One per toplevel whose app_id is `identifier`, the most recently
    // activated first.
    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    explicit WaylandDesktop(std::shared_ptr<WaylandSession> session)
        : _session(std::move(session))
    {
    }
    std::shared_ptr<WaylandSession> _session;
};

} // namespace platform::wayland
