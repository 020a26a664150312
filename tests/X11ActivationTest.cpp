// Running applications looked up by bundle identifier, and brought to the
// front, as the real window manager then reports it.

#include "helpers/RootMessages.h"
#include "helpers/WorkspaceSession.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"

#include "platform/RunningApplication.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::RootMessages;
using helpers::WorkspaceSession;
using helpers::XObserver;
using helpers::XServer;
using helpers::XTestClient;
using platform::ApplicationActivateIgnoringOtherApps;
using platform::RunningApplication;

namespace {

constexpr const char* quillmere = "com.jorvo.Quillmere";

class X11Activation : public testing::Test {
protected:
    // A window that has the focus before each activation, so that the
    // activation has something to take it from.
    void focusBystander()
    {
        if (!bystander)
            bystander = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("by", "Bystander") });
        observer.activate(bystander->window());
        ASSERT_TRUE(observer.waitUntil([&] { return observer.activeWindow() == bystander->window(); }));
    }

    bool activateFirst()
    {
        auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
        return found.count() > 0 && found.objectAtIndex(0).activateWithOptions(ApplicationActivateIgnoringOtherApps);
    }

    bool becomesActive(xcb_window_t window)
    {
        return observer.waitUntil([&] { return observer.activeWindow() == window; });
    }

    XServer server;
    XObserver observer { server.display() };
    WorkspaceSession session { server.display() };
    std::unique_ptr<XTestClient> bystander;
};

struct IdentityCase {
    const char* name;
    std::vector<std::string> arguments;
    bool matches;
    friend void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }
};

class X11Identity : public X11Activation, public testing::WithParamInterface<IdentityCase> { };

TEST_P(X11Identity, MatchesTheExactIdentifierWhereverAWindowCarriesIt)
{
    auto arguments = GetParam().arguments;
    if (std::find(arguments.begin(), arguments.end(), "--class") == arguments.end())
        arguments.insert(arguments.end(), { "--class", classArgument("other", "Other") });
    XTestClient client(server, arguments);
    auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
    ASSERT_EQ(found.count(), GetParam().matches ? 1u : 0u);
    if (!GetParam().matches)
        return;
    focusBystander();
    EXPECT_TRUE(found.objectAtIndex(0).activateWithOptions(ApplicationActivateIgnoringOtherApps));
    EXPECT_TRUE(becomesActive(client.window()));
}

INSTANTIATE_TEST_SUITE_P(Properties, X11Identity,
    testing::Values(IdentityCase { "GtkApplicationId", { "--gtk-id", quillmere }, true },
        IdentityCase { "KdeDesktopFile", { "--kde-desktop-file", "com.jorvo.Quillmere.desktop" }, true },
        IdentityCase { "KdeDesktopFileWithoutSuffix", { "--kde-desktop-file", quillmere }, true },
        IdentityCase { "ClassName", { "--class", classArgument("quillmere", quillmere) }, true },
        IdentityCase { "InstanceName", { "--class", classArgument(quillmere, "Quillmere") }, true },
        IdentityCase { "OtherCase", { "--gtk-id", "com.jorvo.quillmere" }, false },
        IdentityCase { "Longer", { "--gtk-id", "com.jorvo.Quillmere2" }, false },
        IdentityCase { "Prefix", { "--class", classArgument("com.jorvo", "com.jorvo.Quill") }, false },
        IdentityCase { "DesktopFilePath", { "--kde-desktop-file", "/usr/share/applications/com.jorvo.Quillmere.desktop" }, false },
        IdentityCase { "DesktopSuffixTwice", { "--kde-desktop-file", "com.jorvo.Quillmere.desktop.desktop" }, false },
        IdentityCase { "ClassHintWithoutZero", { "--class", quillmere }, true },
        IdentityCase { "Nothing", {}, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Activation, FindsNothingWhenNoApplicationCarriesTheIdentifier)
{
    EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(quillmere).count(), 0u);
}

TEST_F(X11Activation, ListsTheTopmostApplicationFirst)
{
    XTestClient lower(server, { "--gtk-id", quillmere });
    XTestClient upper(server, { "--gtk-id", quillmere }, 2);
    focusBystander();
    ASSERT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(quillmere).count(), 2u);
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(upper.window(1)));

    observer.activate(lower.window());
    ASSERT_TRUE(becomesActive(lower.window()));
    focusBystander();
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(lower.window()));
}

TEST_F(X11Activation, BringsTheApplicationsTopmostWindowToTheFront)
{
    XTestClient client(server, { "--gtk-id", quillmere }, 3);
    observer.activate(client.window(1));
    ASSERT_TRUE(becomesActive(client.window(1)));
    focusBystander();
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(client.window(1)));
    auto stack = observer.stacking();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), client.window(1));
}

TEST_F(X11Activation, FollowsTheWindowToItsDesktop)
{
    ASSERT_EQ(observer.currentDesktop(), 0u);
    XTestClient client(server, { "--gtk-id", quillmere, "--desktop", "2" });
    ASSERT_EQ(observer.desktopOf(client.window()), 2u);
    focusBystander();
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(client.window()));
    EXPECT_EQ(observer.currentDesktop(), 2u);
}

TEST_F(X11Activation, StaysOnTheDesktopForAWindowOnAllOfThem)
{
    XTestClient client(server, { "--gtk-id", quillmere, "--desktop", "4294967295" });
    focusBystander();
    RootMessages messages(server.display());
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(client.window()));
    EXPECT_EQ(observer.currentDesktop(), 0u);
    // openbox ignores a switch to no real desktop, so only the request
    // itself shows whether one was asked for.
    EXPECT_TRUE(messages.take(messages.atom("_NET_CURRENT_DESKTOP")).empty());
}

// Managers grant most activations whatever the request says, so the
// request is checked as sent: on the user's behalf, stamped with a time the
// server gave out (focus-stealing prevention weighs both), on the window's
// own desktop first.
TEST_F(X11Activation, AsksForTheUserWithTheServersTime)
{
    XTestClient client(server, { "--gtk-id", quillmere, "--desktop", "2" });
    focusBystander();
    RootMessages messages(server.display());
    const auto before = messages.serverTime();
    ASSERT_TRUE(activateFirst());
    ASSERT_TRUE(becomesActive(client.window()));
    const auto after = messages.serverTime();
    ASSERT_NE(before, XCB_CURRENT_TIME);

    auto switches = messages.take(messages.atom("_NET_CURRENT_DESKTOP"));
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].data[0], 2u) << "the window's desktop";
    EXPECT_GE(switches[0].data[1], before);
    EXPECT_LE(switches[0].data[1], after);

    auto activations = messages.take(messages.atom("_NET_ACTIVE_WINDOW"));
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].window, client.window());
    EXPECT_EQ(activations[0].data[0], 2u) << "source indication: a pager, for the user";
    EXPECT_GE(activations[0].data[1], before) << "a real server time, not CurrentTime";
    EXPECT_LE(activations[0].data[1], after);
}

TEST_F(X11Activation, BringsBackAMinimisedWindow)
{
    XTestClient client(server, { "--gtk-id", quillmere });
    client.iconify(0);
    ASSERT_TRUE(observer.waitUntil([&] { return observer.isMinimised(client.window()); }));
    focusBystander();
    ASSERT_TRUE(activateFirst());
    EXPECT_TRUE(becomesActive(client.window()));
    EXPECT_FALSE(observer.isMinimised(client.window()));
}

TEST_F(X11Activation, ReportsFailureOnceTheApplicationIsGone)
{
    auto client = std::make_unique<XTestClient>(server, std::vector<std::string> { "--gtk-id", quillmere });
    auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
    ASSERT_EQ(found.count(), 1u);
    auto window = client->window();
    client->exit();
    ASSERT_TRUE(observer.waitUntil([&] {
        auto list = observer.clientList();
        return std::find(list.begin(), list.end(), window) == list.end();
    }));
    EXPECT_FALSE(found.objectAtIndex(0).activateWithOptions(ApplicationActivateIgnoringOtherApps));
}

TEST(X11ActivationWithoutManager, RaisesTheWindowAndGivesItTheFocus)
{
    XServer server(XServer::Manager::None);
    XObserver observer(server.display());
    WorkspaceSession session(server.display());
    XTestClient quill(server, { "--gtk-id", quillmere });
    XTestClient other(server, { "--class", classArgument("other", "Other") });
    auto tops = observer.topLevels();
    ASSERT_EQ(tops.back(), other.window());

    auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
    ASSERT_EQ(found.count(), 1u);
    ASSERT_TRUE(found.objectAtIndex(0).activateWithOptions(ApplicationActivateIgnoringOtherApps));
    EXPECT_TRUE(observer.waitUntil([&] { return observer.topLevels().back() == quill.window() && observer.inputFocus() == quill.window(); }));
}

} // namespace
