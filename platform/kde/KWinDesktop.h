#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/kde/KWinSession.h"

#include <memory>

namespace platform::kde {

// KDE Plasma on Wayland, spoken to through KWin's scripting on the session
// bus: a script of ours reports the windows KWin manages, and one-shot
// scripts activate them.
class KWinDesktop final : public DesktopBackend {
public:
    // Nothing when no Wayland compositor is named or lets us in, there is
    // no session bus, or no KWin with scripting answers on it in time.
    static std::unique_ptr<KWinDesktop> connect(AnnounceLaunch announce);

    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    explicit KWinDesktop(std::shared_ptr<KWinSession> session)
        : _session(std::move(session))
    {
    }
    std::shared_ptr<KWinSession> _session;
};

} // namespace platform::kde
