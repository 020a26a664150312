// The session bus connection against a real dbus-daemon of the test's own:
// registration, calls both ways through the daemon, a peer that never
// answers, a bus that goes away, and the addresses it refuses to use. Also
// a socket that takes the connection and never speaks, which must not hold
// the launcher up.

#include "helpers/BusWaits.h"
#include "helpers/SessionBus.h"
#include "helpers/SessionSockets.h"
#include "helpers/TempDir.h"
#include "helpers/Watchdog.h"

#include "platform/dbus/BusAddress.h"
#include "platform/dbus/BusConnection.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::dbus::BusConnection;
using platform::dbus::Message;

namespace {

// Sets DBUS_SESSION_BUS_ADDRESS (unsets it for no value) while it lives.
class BusVariable {
public:
    explicit BusVariable(const std::optional<std::string>& address)
    {
        if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            _saved = value;
        if (address)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~BusVariable()
    {
        if (_saved)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", _saved->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> _saved;
};

class BusConnectionTest : public ::testing::Test {
protected:
    helpers::Watchdog watchdog { 60 };
    helpers::TempDir scratch { "bus-connection" };
    std::unique_ptr<helpers::SessionBus> bus = std::make_unique<helpers::SessionBus>(std::vector<std::string> {}, scratch / "bus.log");
    BusVariable variable { bus->address() };
};

Message methodCall(const std::string& destination, const char* path, const char* interface, const char* member)
{
    return Message(dbus_message_new_method_call(destination.c_str(), path, interface, member));
}

std::optional<std::string> firstString(const Message& message)
{
    const char* text = nullptr;
    if (!message || !dbus_message_get_args(message.raw(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return std::nullopt;
    return std::string(text);
}

bool runFor(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    return RunLoop::main().runUntil(done, RunLoop::Clock::now() + limit);
}

TEST_F(BusConnectionTest, RegistersAndTheBusKnowsItByItsUniqueName)
{
    auto connection = helpers::openSessionBus(2s);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->uniqueName().rfind(":", 0), 0u) << connection->uniqueName();
    auto call = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    const char* name = connection->uniqueName().c_str();
    dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    EXPECT_EQ(firstString(helpers::callAndWait(*connection, std::move(call), 5s)), connection->uniqueName());
}

// The handshake takes several exchanges, each of which must go out as soon
// as libdbus has it: one left behind stalls the connection until the limit.
TEST_F(BusConnectionTest, RegistersEveryTime)
{
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(helpers::openSessionBus(2s)) << "attempt " << i;
}

TEST_F(BusConnectionTest, SocketIsCloseOnExecAndNonBlocking)
{
    auto connection = helpers::openSessionBus(2s);
    ASSERT_TRUE(connection);
    int fd = -1;
    ASSERT_TRUE(dbus_connection_get_unix_fd(connection->raw(), &fd));
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
}

TEST_F(BusConnectionTest, CallsBetweenTwoConnectionsAreServedFromTheRunLoop)
{
    auto server = helpers::openSessionBus(2s);
    auto client = helpers::openSessionBus(2s);
    ASSERT_TRUE(server && client);
    int served = 0;
    server->listen(
        [&](DBusMessage* message) {
            if (!dbus_message_is_method_call(message, "org.oberlune.Test", "Echo"))
                return false;
            ++served;
            const char* text = nullptr;
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            Message reply(dbus_message_new_method_return(message));
            std::string answer = std::string("echo ") + (text ? text : "");
            const char* raw = answer.c_str();
            dbus_message_append_args(reply.raw(), DBUS_TYPE_STRING, &raw, DBUS_TYPE_INVALID);
            server->send(reply);
            return true;
        },
        [] { });

    // Several calls in flight at once, answered in one go.
    std::vector<std::optional<std::string>> replies(3);
    for (int i = 0; i < 3; ++i) {
        auto call = methodCall(server->uniqueName(), "/org/oberlune/Test", "org.oberlune.Test", "Echo");
        std::string text = std::to_string(i);
        const char* raw = text.c_str();
        dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &raw, DBUS_TYPE_INVALID);
        client->call(std::move(call), [&replies, i](Message reply) { replies[i] = firstString(reply).value_or("no reply"); });
    }
    EXPECT_TRUE(runFor(10s, [&] { return replies[0] && replies[1] && replies[2]; }));
    EXPECT_EQ(replies[0], "echo 0");
    EXPECT_EQ(replies[1], "echo 1");
    EXPECT_EQ(replies[2], "echo 2");
    EXPECT_EQ(served, 3);

    // A member nobody handles gets libdbus's error, which is no reply.
    bool answered = false;
    Message unknownReply(dbus_message_new_signal("/", "x.y", "z"));
    client->call(methodCall(server->uniqueName(), "/", "org.oberlune.Test", "Unknown"), [&](Message reply) {
        answered = true;
        unknownReply = std::move(reply);
    });
    EXPECT_TRUE(runFor(10s, [&] { return answered; }));
    EXPECT_FALSE(unknownReply);
}

// libdbus's dispatch does not nest: what waits for the bus is deferred to
// the top of the loop, once it has returned.
TEST_F(BusConnectionTest, WhatADispatchDefersMayWaitForTheBus)
{
    auto server = helpers::openSessionBus(2s);
    auto client = helpers::openSessionBus(2s);
    ASSERT_TRUE(server && client);
    bool called = false;
    std::optional<std::string> busId;
    server->listen(
        [&](DBusMessage* message) {
            if (!dbus_message_is_method_call(message, "org.oberlune.Test", "Poke"))
                return false;
            called = true;
            server->send(Message(dbus_message_new_method_return(message)));
            platform::RunLoop::main().defer([&] {
                busId = firstString(helpers::callAndWait(*server, methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"), 5s));
            });
            return true;
        },
        [] { });
    bool answered = false;
    client->call(methodCall(server->uniqueName(), "/", "org.oberlune.Test", "Poke"), [&](Message) { answered = true; });
    EXPECT_TRUE(runFor(10s, [&] { return answered && busId; }));
    EXPECT_TRUE(busId && busId->size() == 32) << busId.value_or("none");
}

// A call larger than the socket takes at once goes out as the socket
// drains: the loop must wake when it takes writes again, not only when
// something comes to read.
TEST_F(BusConnectionTest, ACallLargerThanTheSocketBufferGoesOut)
{
    auto server = helpers::openSessionBus(2s);
    auto client = helpers::openSessionBus(2s);
    ASSERT_TRUE(server && client);
    std::size_t heard = 0;
    server->listen(
        [&](DBusMessage* message) {
            if (!dbus_message_is_method_call(message, "org.oberlune.Test", "Take"))
                return false;
            const char* text = nullptr;
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            heard = text ? std::strlen(text) : 0;
            server->send(Message(dbus_message_new_method_return(message)));
            return true;
        },
        [] { });
    // Many times what a Unix socket buffers.
    const std::string payload(8 << 20, 'x');
    auto call = methodCall(server->uniqueName(), "/", "org.oberlune.Test", "Take");
    const char* raw = payload.c_str();
    dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &raw, DBUS_TYPE_INVALID);
    bool answered = false;
    client->call(std::move(call), [&](Message reply) { answered = static_cast<bool>(reply); });
    EXPECT_TRUE(runFor(20s, [&] { return answered; }));
    EXPECT_EQ(heard, payload.size());
}

TEST_F(BusConnectionTest, APeerThatNeverAnswersCostsTheLimitAndNoMore)
{
    auto server = helpers::openSessionBus(2s);
    auto client = helpers::openSessionBus(2s);
    ASSERT_TRUE(server && client);
    bool heard = false;
    // Takes the call and keeps it.
    server->listen([&](DBusMessage*) { return heard = true; }, [] { });
    auto started = RunLoop::Clock::now();
    auto reply = helpers::callAndWait(*client, methodCall(server->uniqueName(), "/", "org.oberlune.Test", "Hang"), 300ms);
    EXPECT_FALSE(reply);
    EXPECT_TRUE(heard);
    EXPECT_LT(RunLoop::Clock::now() - started, 5s);
    // The connection goes on working.
    auto call = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId");
    EXPECT_TRUE(firstString(helpers::callAndWait(*client, std::move(call), 5s)));
}

TEST_F(BusConnectionTest, ABusThatGoesAwayIsDroppedOnceFromTheLoop)
{
    auto connection = helpers::openSessionBus(2s);
    ASSERT_TRUE(connection);
    int lost = 0;
    bool alive = true;
    connection->listen([](DBusMessage*) { return false; }, [&] {
        ++lost;
        alive = connection->alive();
    });
    bus.reset();
    EXPECT_TRUE(runFor(10s, [&] { return lost > 0; }));
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(alive);
    EXPECT_FALSE(connection->alive());
    // Calls now fail at once instead of waiting.
    bool answered = false;
    connection->call(methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId"), [&](Message reply) {
        answered = true;
        EXPECT_FALSE(reply);
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(runFor(100ms, [] { return false; }));
    EXPECT_EQ(lost, 1);
}

TEST(BusAddress, OnlyLocalSocketsAreUsed)
{
    const struct {
        const char* address;
        bool used;
    } cases[] = {
        { "unix:path=/run/user/1000/bus", true },
        { "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", true },
        { "unix:path=/a;unix:path=/b", true },
        // These have libdbus start a program, or look a name up.
        { "autolaunch:", false },
        { "unix:path=/a;autolaunch:", false },
        { "unixexec:path=/usr/bin/dbus-daemon,argv1=--session", false },
        { "launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", false },
        { "tcp:host=localhost,port=4000", false },
        { "nonce-tcp:host=localhost,port=4000", false },
        { "", false },
        { "not an address", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dbus::namesLocalSocketsOnly(c.address), c.used) << c.address;
}

TEST(BusAddress, NoVariableNoBus)
{
    helpers::Watchdog watchdog { 30 };
    BusVariable variable { std::nullopt };
    EXPECT_FALSE(platform::dbus::sessionBusAddress());
    EXPECT_FALSE(helpers::openSessionBus(2s));
}

TEST(BusAddress, AnAddressThatWouldStartAProgramStartsNothing)
{
    helpers::Watchdog watchdog { 30 };
    helpers::TempDir scratch { "bus-address" };
    auto mark = scratch / "started";
    BusVariable variable { "unixexec:path=/usr/bin/touch,argv0=touch,argv1=" + mark };
    EXPECT_FALSE(helpers::openSessionBus(2s));
    ::usleep(200 * 1000);
    EXPECT_NE(::access(mark.c_str(), F_OK), 0);
}

TEST(SilentBus, TakesTheConnectionAndNeverSpeaks)
{
    helpers::Watchdog watchdog { 30 };
    helpers::TempDir scratch { "silent-bus" };
    auto path = scratch / "bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    BusVariable variable { "unix:path=" + path };
    auto started = RunLoop::Clock::now();
    EXPECT_FALSE(helpers::openSessionBus(300ms));
    // A fault would wait for libdbus's 25 s; the bound is the limit.
    EXPECT_LT(RunLoop::Clock::now() - started, 5s);
    ::close(listener);
}

// libdbus's connect(2) blocks while the bus's accept queue is full; the
// launcher must not. The connection goes through once there is room.
TEST(SilentBus, AFullAcceptQueueHoldsNothingUp)
{
    helpers::Watchdog watchdog { 30 };
    helpers::TempDir scratch { "full-bus" };
    helpers::SilentSocket bus(scratch / "bus", 0);
    bus.fillQueue();
    int registered = 0;
    auto started = RunLoop::Clock::now();
    auto connection = BusConnection::connectAt("unix:path=" + (scratch / "bus"), [&](bool) { ++registered; });
    ASSERT_TRUE(connection);
    EXPECT_LT(RunLoop::Clock::now() - started, 1s);
    // Meanwhile another bus works as ever: the connect that waits holds
    // nothing of libdbus's that others need.
    {
        helpers::SessionBus other({}, scratch / "other.log");
        auto working = helpers::openBusAt(other.address(), 5s);
        ASSERT_TRUE(working);
        auto call = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId");
        EXPECT_TRUE(firstString(helpers::callAndWait(*working, std::move(call), 5s)));
    }
    // The queue emptied: our connect completes, and the bus says nothing.
    EXPECT_TRUE(runFor(10s, [&] { return bus.connections() > 0; }));
    EXPECT_FALSE(runFor(200ms, [&] { return registered > 0; }));
    EXPECT_EQ(bus.connections(), 1);
    EXPECT_FALSE(connection->alive() && !connection->uniqueName().empty());
    connection.reset();
    EXPECT_EQ(registered, 0) << "a connection dropped before the bus let it in still reported";
}

// A bus that refuses the connection outright says so from the loop.
TEST(SilentBus, ARefusedConnectionIsToldFromTheLoop)
{
    helpers::Watchdog watchdog { 30 };
    helpers::TempDir scratch { "refused-bus" };
    std::optional<bool> registered;
    auto connection = BusConnection::connectAt("unix:path=" + (scratch / "nobody"), [&](bool made) { registered = made; });
    ASSERT_TRUE(connection);
    EXPECT_FALSE(registered) << "told from inside the call";
    EXPECT_TRUE(runFor(10s, [&] { return registered.has_value(); }));
    EXPECT_EQ(registered, false);
}

} // namespace
