/*
 * Activates one toplevel by its id, looked up afresh on each call, so a session, toplevel or seat
 * that has gone makes it return false.
 */
#include "platform/wayland/ToplevelApplication.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform::wayland {

bool ToplevelApplication::activate(ActivationPrecedence)
{
    auto session = _session.lock();
    if (!session || !session->connection->alive())
        return false;
    auto* handle = session->toplevels.handle(_toplevel);
    auto* seat = session->globals->seat();
    if (!handle || !seat)
        return false;
    if (session->toplevels.minimized(_toplevel))
        zwlr_foreign_toplevel_handle_v1_unset_minimized(handle);
    zwlr_foreign_toplevel_handle_v1_activate(handle, seat);
    session->connection->flush();
    // True means the connection still stands, not that the compositor complied.
    return session->connection->alive();
}

} // namespace platform::wayland
