#pragma once

// Waiting forms of the bus connection's calls, for tests that drive the
// main run loop from outside it: the launcher itself never waits for the
// bus.

#include "platform/dbus/BusAddress.h"
#include "platform/dbus/BusConnection.h"
#include "platform/posix/RunLoop.h"

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace helpers {

// Connected and registered on the bus at `address`, running the loop for at
// most `limit`; nothing when the bus refused us or did not answer in time.
inline std::unique_ptr<platform::dbus::BusConnection> openBusAt(const std::string& address, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<std::optional<bool>>();
    auto connection = platform::dbus::BusConnection::connectAt(address, [outcome](bool registered) { *outcome = registered; });
    if (!connection)
        return nullptr;
    platform::RunLoop::main().runUntil([&] { return outcome->has_value(); }, platform::RunLoop::Clock::now() + limit);
    if (!outcome->value_or(false))
        return nullptr;
    return connection;
}

// The same for the bus DBUS_SESSION_BUS_ADDRESS names.
inline std::unique_ptr<platform::dbus::BusConnection> openSessionBus(std::chrono::milliseconds limit)
{
    auto address = platform::dbus::sessionBusAddress();
    if (!address)
        return nullptr;
    return openBusAt(*address, limit);
}

// The reply to `message`, running the loop for at most `limit`; an empty
// message for an error, a timeout or a lost bus.
inline platform::dbus::Message callAndWait(platform::dbus::BusConnection& connection, platform::dbus::Message message,
    std::chrono::milliseconds limit)
{
    auto result = std::make_shared<std::optional<platform::dbus::Message>>();
    connection.call(std::move(message), [result](platform::dbus::Message reply) { *result = std::move(reply); });
    platform::RunLoop::main().runUntil([&] { return result->has_value() || !connection.alive(); },
        platform::RunLoop::Clock::now() + limit);
    if (!result->has_value())
        return platform::dbus::Message();
    return std::move(**result);
}

} // namespace helpers
