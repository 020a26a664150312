// How the GNOME backend reaches an application on the session bus: which
// object it asks to come forward, for an identifier that could name an
// application on the bus and for none that could not; who owns the
// identifier, followed on a real dbus-daemon of the test's own, as the bus
// tells it and as no other peer can; and the request itself, sent to that
// owner alone, flagged to start nothing, one at a time.

#include "helpers/SessionBus.h"
#include "helpers/TempDir.h"
#include "helpers/Watchdog.h"

#include "platform/dbus/BusConnection.h"
#include "platform/gnome/ApplicationOnBus.h"
#include "platform/gnome/BusNameOwner.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::dbus::BusConnection;
using platform::dbus::Message;

namespace {

TEST(ApplicationObjectPath, FollowsTheIdentifierOrRefusesIt)
{
    const struct {
        const char* identifier;
        std::optional<std::string> path;
    } cases[] = {
        { "com.jorvo.Quillmere", "/com/jorvo/Quillmere" },
        { "org.example.Two-Words", "/org/example/Two_Words" },
        { "org.example.under_score", "/org/example/under_score" },
        // Not well-known bus names.
        { "", std::nullopt },
        { "Quillmere", std::nullopt },
        { ":1.42", std::nullopt },
        { "com..jorvo", std::nullopt },
        { "com.jorvo.Quill mere", std::nullopt },
        { "com.jorvo/Quillmere", std::nullopt },
    };
    for (const auto& each : cases)
        EXPECT_EQ(platform::gnome::applicationObjectPath(each.identifier), each.path) << each.identifier;
}

const std::string identifier = "com.jorvo.Quillmere";

bool runFor(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    return RunLoop::main().runUntil(done, RunLoop::Clock::now() + limit);
}

class ApplicationOnBus : public ::testing::Test {
protected:
    // A call to the bus itself, answered from the run loop; the reply, or
    // an empty message.
    Message askBus(BusConnection& connection, const char* member, std::vector<const char*> strings = {})
    {
        Message call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member));
        for (const char*& each : strings)
            dbus_message_append_args(call.raw(), DBUS_TYPE_STRING, &each, DBUS_TYPE_INVALID);
        return ask(connection, std::move(call));
    }
    Message ask(BusConnection& connection, Message call)
    {
        bool answered = false;
        Message reply;
        connection.call(std::move(call), [&](Message got) {
            answered = true;
            reply = std::move(got);
        });
        EXPECT_TRUE(runFor(5s, [&] { return answered; }));
        return reply;
    }
    std::unique_ptr<BusConnection> join()
    {
        bool registered = false;
        auto connection = BusConnection::connectAt(bus.address(), [&](bool taken) { registered = taken; });
        EXPECT_TRUE(connection && runFor(5s, [&] { return registered; }));
        return connection;
    }

    helpers::Watchdog watchdog { 60 };
    helpers::TempDir scratch { "application-on-bus" };
    helpers::SessionBus bus { {}, scratch / "bus.log" };
};

TEST_F(ApplicationOnBus, TheOwnerIsFollowedAsTheBusTellsItAndAsNoPeerCan)
{
    auto ours = join();
    auto application = join();
    auto forger = join();
    ASSERT_TRUE(ours && application && forger);
    platform::gnome::BusNameOwner owner(*ours, identifier);
    ours->listen([&](DBusMessage* message) { return owner.handle(message); }, [] { });
    // The bus answers in order: once it has answered this, it has answered
    // the owner's question too.
    askBus(*ours, "GetId");
    EXPECT_EQ(owner.owner(), std::nullopt) << "nobody owns it yet";

    Message request(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName"));
    const char* name = identifier.c_str();
    const dbus_uint32_t flags = 0;
    dbus_message_append_args(request.raw(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
    ASSERT_TRUE(ask(*application, std::move(request)));
    EXPECT_TRUE(runFor(5s, [&] { return owner.owner() == application->uniqueName(); }));

    // Another peer's word, sent to us alone, that the name has gone over
    // to it, and that it has gone altogether.
    for (const std::string& claimed : { forger->uniqueName(), std::string() }) {
        Message forged(dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged"));
        const char* fields[] = { identifier.c_str(), application->uniqueName().c_str(), claimed.c_str() };
        dbus_message_append_args(forged.raw(), DBUS_TYPE_STRING, &fields[0], DBUS_TYPE_STRING, &fields[1], DBUS_TYPE_STRING, &fields[2],
            DBUS_TYPE_INVALID);
        dbus_message_set_destination(forged.raw(), ours->uniqueName().c_str());
        ASSERT_TRUE(forger->send(forged));
        // The forger's peer answers a ping only after the bus has passed
        // its signal on to us.
        ask(*ours, Message(dbus_message_new_method_call(forger->uniqueName().c_str(), "/", DBUS_INTERFACE_PEER, "Ping")));
        EXPECT_EQ(owner.owner(), application->uniqueName()) << "claimed by \"" << claimed << "\"";
    }

    ASSERT_TRUE(askBus(*application, "ReleaseName", { identifier.c_str() }));
    EXPECT_TRUE(runFor(5s, [&] { return !owner.owner(); }));
}

TEST_F(ApplicationOnBus, TheApplicationIsAskedByItsUniqueNameOnceAtATimeAndToStartNothing)
{
    auto ours = join();
    auto application = join();
    ASSERT_TRUE(ours && application);
    std::shared_ptr<BusConnection> session = std::move(ours);
    std::vector<Message> requests;
    application->listen(
        [&](DBusMessage* message) {
            if (!dbus_message_is_method_call(message, "org.freedesktop.Application", "Activate"))
                return false;
            requests.emplace_back(dbus_message_ref(message));
            return true;
        },
        [] { });
    auto asking = std::make_shared<bool>(false);
    const std::string owner = application->uniqueName();
    auto handle = [&] { return platform::gnome::ApplicationOnBus(session, owner, "/com/jorvo/Quillmere", asking); };

    // A burst of launches, each with a handle of its own.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(handle().activate(platform::ActivationPrecedence::AheadOfActive));
    ASSERT_TRUE(runFor(5s, [&] { return !requests.empty(); }));
    askBus(*session, "GetId");
    ASSERT_EQ(requests.size(), 1u) << "one request while none has been answered";
    DBusMessage* request = requests.front().raw();
    EXPECT_EQ(dbus_message_get_destination(request), owner);
    EXPECT_STREQ(dbus_message_get_path(request), "/com/jorvo/Quillmere");
    EXPECT_FALSE(dbus_message_get_auto_start(request)) << "a request that may start a program";
    EXPECT_STREQ(dbus_message_get_signature(request), "a{sv}");

    // Answered, the next launch asks again.
    ASSERT_TRUE(application->send(Message(dbus_message_new_method_return(request))));
    EXPECT_TRUE(runFor(5s, [&] { return !*asking; }));
    EXPECT_TRUE(handle().activate(platform::ActivationPrecedence::AheadOfActive));
    EXPECT_TRUE(runFor(5s, [&] { return requests.size() == 2; }));

    // An application that has gone does not hold the next request back.
    application.reset();
    EXPECT_TRUE(runFor(5s, [&] { return !*asking; }));
    session->close();
    EXPECT_FALSE(handle().activate(platform::ActivationPrecedence::AheadOfActive)) << "without a bus";
}

} // namespace
