#pragma once

#include "platform/desktop/DesktopBackend.h"
#include "platform/wayland/WaylandSession.h"

#include <memory>

namespace platform::wayland {

// An application on a wlroots compositor, as one of its toplevels.
class ToplevelApplication final : public ApplicationHandle {
public:
    ToplevelApplication(std::weak_ptr<WaylandSession> session, ForeignToplevels::Toplevel toplevel)
        : _session(std::move(session))
        , _toplevel(toplevel)
    {
    }

    // Asks the compositor to bring the toplevel back from being minimised
    // and to make it the active one on the first seat. The compositor
    // acts for the user here whatever the precedence: the protocol has no
    // politer way to ask.
    bool activate(ActivationPrecedence precedence) override;

private:
    std::weak_ptr<WaylandSession> _session;
    ForeignToplevels::Toplevel _toplevel;
};

} // namespace platform::wayland
