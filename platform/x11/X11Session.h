#pragma once

#include "platform/x11/ActivationFollowUp.h"
#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/XConnection.h"

#include <memory>

namespace platform::x11 {

// The connection and what watches the desktop through it, shared by the
// backend and the running applications it hands out (which may outlive it).
struct X11Session {
    X11Session(std::unique_ptr<XConnection> connection, DesktopWatcher::Announce announce)
        : connection(std::move(connection))
        , watcher(*this->connection,
              [this, announce = std::move(announce)](const std::optional<std::string>& name, const ApplicationKey& launched) {
                  ActivationFollowUp::Announcing announcing(followUp, launched);
                  announce(name, launched);
              })
        , followUp(*this->connection, watcher)
    {
    }
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    std::unique_ptr<XConnection> connection;
    DesktopWatcher watcher;
    ActivationFollowUp followUp;
};

} // namespace platform::x11
