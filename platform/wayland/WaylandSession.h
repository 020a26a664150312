#pragma once

#include "platform/wayland/ForeignToplevels.h"
#include "platform/wayland/Globals.h"
#include "platform/wayland/WaylandConnection.h"

#include <memory>

namespace platform::wayland {

// The connection and what lives on it, shared by the backend and the
// running applications it hands out (which may outlive it). Every object
// made on the connection goes before the connection itself.
struct WaylandSession {
    WaylandSession(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Globals> globals, ForeignToplevels::Announce announce)
        : connection(std::move(connection))
        , globals(std::move(globals))
        , toplevels(std::move(announce))
    {
    }
    ~WaylandSession() { drop(); }
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // Once the compositor has gone: nothing more is announced or activated.
    void drop()
    {
        toplevels.clear();
        globals.reset();
        connection->close();
    }

    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<Globals> globals;
    ForeignToplevels toplevels;
};

} // namespace platform::wayland
