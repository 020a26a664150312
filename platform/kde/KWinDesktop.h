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
    // Serves the KWin whose unique name on the session bus `bus` is
    // `kwin`, which the chooser found answering on its scripting interface
    // in a Wayland session; nothing when it will not run our script.
    static std::unique_ptr<KWinDesktop> connect(std::unique_ptr<dbus::BusConnection> bus, std::string kwin, AnnounceLaunch announce);

    std::vector<std::shared_ptr<ApplicationHandle>> applicationsWithIdentifier(std::string_view identifier) override;

private:
    explicit KWinDesktop(std::shared_ptr<KWinSession> session)
        : _session(std::move(session))
    {
    }
    std::shared_ptr<KWinSession> _session;
};

} // namespace platform::kde
