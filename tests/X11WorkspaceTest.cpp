// Launch notices from a real X server with a real window manager, heard by
// this process's own workspace.

#include "helpers/WorkspaceSession.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"

#include "platform/posix/RunLoop.h"
#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/XConnection.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::PipedProcess;
using helpers::WorkspaceSession;
using helpers::XObserver;
using helpers::XServer;
using helpers::XTestClient;

namespace {

// A process id for windows that were there before us: the test's own
// clients are its children, and the windows of its children that are
// there at the first look count as its launches.
std::string notOurs()
{
    return std::to_string(getppid());
}

class X11Notices : public testing::Test {
protected:
    // Notices come in the order things happened: once a later
    // application's has come, any earlier one that was due has come too.
    void launchBarrier()
    {
        auto name = "Barrier" + std::to_string(++_barriers);
        _barrierClients.push_back(std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("barrier", name) }));
        ASSERT_TRUE(session->waitForNoticeNamed(name)) << "the barrier application was not announced";
    }

    // The names noticed, less the barriers' and those of the windows the
    // server fixture probes its manager with.
    std::vector<std::optional<std::string>> namesBeforeBarrier() const
    {
        std::vector<std::optional<std::string>> names;
        for (const auto& notice : session->notices())
            if (!notice.name || (notice.name->rfind("Barrier", 0) != 0 && notice.name != "Probe"))
                names.push_back(notice.name);
        return names;
    }

    void connect() { session = std::make_unique<WorkspaceSession>(server.display()); }

    XServer server;
    std::unique_ptr<WorkspaceSession> session;
    std::vector<std::unique_ptr<XTestClient>> _barrierClients;
    int _barriers = 0;
};

using Names = std::vector<std::optional<std::string>>;

TEST_F(X11Notices, AnnouncesAnApplicationOnceWithItsClassName)
{
    connect();
    XTestClient oberlune(server, { "--class", classArgument("oberlune", "Oberlune") }, 2);
    ASSERT_TRUE(session->waitForNotices(1));
    EXPECT_EQ(session->notices()[0].name, "Oberlune");
    EXPECT_EQ(session->notices()[0].object, &session->workspace());

    oberlune.open();
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Oberlune" })) << "more windows of a running application are no launch";
}

TEST_F(X11Notices, LeavesOutWhatRanBeforeTheSubscription)
{
    XTestClient early(server, { "--class", classArgument("early", "Early"), "--pid", notOurs() });
    connect();
    early.open();
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), Names {});
}

// Many toolkits name a window only once it is shown: it belongs to no
// application until then, and is announced when its class comes.
TEST_F(X11Notices, AnnouncesAWindowWhenItsClassComes)
{
    connect();
    XTestClient late(server, { "--no-class" });
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), Names {}) << "a window without a class is no application yet";

    late.setClass(0, classArgument("late", "Late"));
    ASSERT_TRUE(session->waitForNoticeNamed("Late"));
    late.setClass(0, classArgument("later", "Later"));
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Late" })) << "a class that changes again is no new launch";
}

TEST_F(X11Notices, AnnouncesAgainOnlyOnceEveryWindowIsGone)
{
    connect();
    auto again = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("again", "Again") }, 2);
    ASSERT_TRUE(session->waitForNotices(1));

    again->close(0);
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Again" })) << "one window is still up";

    again->close(1);
    again->open();
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Again", "Again" }));

    again->exit();
    again = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("again", "Again") });
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Again", "Again", "Again" }));
}

// The loop does not run while the scene is set, so the workspace reads the
// list only after all of it: the old window's DestroyNotify is still queued
// then, behind the notice of an unrelated change, while the list already
// holds the new window under the old id.
TEST_F(X11Notices, TellsANewWindowFromAGoneOneOfTheSameId)
{
    connect();
    auto again = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("again", "Again") });
    ASSERT_TRUE(session->waitForNotices(1));
    auto first = again->window(0);

    XTestClient other(server, { "--class", classArgument("other", "Other") });
    again->exit();
    again = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("again", "Again") });
    ASSERT_EQ(again->window(0), first) << "the scene needs the server to hand the old id out again";
    launchBarrier();
    auto names = namesBeforeBarrier();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names { "Again", "Again", "Other" }));
}

TEST_F(X11Notices, IgnoresWindowsARestartedManagerListsAgain)
{
    connect();
    XTestClient running(server, { "--class", classArgument("running", "Running") }, 2);
    ASSERT_TRUE(session->waitForNotices(1));

    // The loop runs meanwhile, so that the workspace sees every step; the
    // restart's end wakes it through a descriptor.
    int done = eventfd(0, EFD_CLOEXEC);
    bool restarted = false;
    auto watch = platform::RunLoop::main().watch(done, { .readable = [&] { restarted = true; }, .beforeSleep = {} });
    std::string failure;
    std::thread restarting([&] {
        try {
            server.restartManager();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(done, &one, sizeof one);
    });
    helpers::runMainLoopUntil([&] { return restarted; }, 60s);
    restarting.join();
    watch.reset();
    close(done);
    ASSERT_EQ(failure, "");
    helpers::XObserver observer(server.display());
    ASSERT_TRUE(observer.waitUntil([&] {
        auto list = observer.clientList();
        return std::find(list.begin(), list.end(), running.window(1)) != list.end();
    }));
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Running" }));
}

TEST_F(X11Notices, SurvivesWindowsThatVanishAtOnce)
{
    connect();
    XTestClient flashing(server, { "--class", classArgument("flash", "Flash"), "--no-pid" });
    flashing.flash(200);
    launchBarrier();
    // Each vanished window that was still seen is its own application.
    for (const auto& name : namesBeforeBarrier())
        EXPECT_EQ(name, "Flash");
}

// Tk tells neither its process nor a client leader: its dialog, transient
// for its main window, is of the same application all the same.
TEST_F(X11Notices, CountsATransientDialogWithItsOwner)
{
    connect();
    XObserver observer(server.display());
    const auto before = observer.clientList().size();
    PipedProcess wish("/usr/bin/wish",
        { .arguments = { SUPPORT_DIR "/tk_installer.tcl", "-name", "oberlune" }, .pipeInput = true, .pipeOutput = true });
    ASSERT_EQ(wish.readLine(20s), "dialog");
    ASSERT_TRUE(observer.waitUntil([&] { return observer.clientList().size() == before + 2; })) << "the manager lists both windows";
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Oberlune" })) << "the dialog was taken for an application of its own";
    wish.closeInput();
}

struct GroupingCase {
    const char* name;
    std::vector<std::string> arguments;
    int windows;
    std::size_t launches;
    friend void PrintTo(const GroupingCase& c, std::ostream* out) { *out << c.name; }
};

class X11Grouping : public X11Notices, public testing::WithParamInterface<GroupingCase> { };

TEST_P(X11Grouping, CountsOneLaunchPerApplication)
{
    connect();
    auto arguments = GetParam().arguments;
    arguments.insert(arguments.end(), { "--class", classArgument("grouped", "Grouped") });
    XTestClient client(server, arguments, GetParam().windows);
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier().size(), GetParam().launches);
}

INSTANTIATE_TEST_SUITE_P(Windows, X11Grouping,
    testing::Values(GroupingCase { "ProcessOnItsMachine", {}, 3, 1 },
        GroupingCase { "ProcessWithoutMachine", { "--no-machine" }, 2, 2 },
        GroupingCase { "ClientLeader", { "--no-pid", "--leader" }, 3, 1 },
        GroupingCase { "LeaderWhenTheProcessHasNoMachine", { "--no-machine", "--leader" }, 2, 1 },
        GroupingCase { "EachWindowAlone", { "--no-pid" }, 2, 2 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Notices, GroupsAcrossClientsOfOneProcess)
{
    connect();
    XTestClient first(server, { "--pid", "4242", "--machine", "here", "--class", classArgument("shared", "Shared") });
    XTestClient second(server, { "--pid", "4242", "--machine", "here", "--class", classArgument("shared", "Shared") });
    XTestClient elsewhere(server, { "--pid", "4242", "--machine", "there", "--class", classArgument("shared", "Shared") });
    launchBarrier();
    EXPECT_EQ(namesBeforeBarrier(), (Names { "Shared", "Shared" })) << "the same process id on another machine is another process";
}

struct NameCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
};

class X11Names : public X11Notices, public testing::WithParamInterface<NameCase> { };

TEST_P(X11Names, TakesTheClassPartOfWmClass)
{
    connect();
    XTestClient client(server, GetParam().arguments);
    ASSERT_TRUE(session->waitForNotices(1));
    EXPECT_EQ(session->notices()[0].name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(WmClass, X11Names,
    testing::Values(NameCase { "Both", { "--class", "oberlune\\0Oberlune\\0" }, "Oberlune" },
        NameCase { "NoTrailingZero", { "--class", "oberlune\\0Oberlune" }, "Oberlune" },
        NameCase { "EmptyInstance", { "--class", "\\0Oberlune\\0" }, "Oberlune" },
        NameCase { "ExtraParts", { "--class", "a\\0Oberlune\\0b\\0c" }, "Oberlune" },
        NameCase { "NoZeroAtAll", { "--class", "Oberlune" }, std::nullopt },
        NameCase { "EmptyClass", { "--class", "oberlune\\0\\0" }, std::nullopt },
        NameCase { "Empty", { "--class", "" }, std::nullopt },
        NameCase { "Utf8", { "--class", "x\\0Ober\\xc3\\xa9lune\\0" }, "Ober\xc3\xa9lune" },
        NameCase { "Latin1", { "--class", "x\\0Ober\\xe9lune\\0" }, "Ober\xc3\xa9lune" },
        NameCase { "BadUtf8", { "--class", "x\\0\\xc3\\x28\\xed\\xa0\\x80\\0" }, "\xc3\x83(\xc3\xad\xc2\xa0\xc2\x80" },
        NameCase { "SeveralMegabytes", { "--class-size", "6000000" }, std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(X11NoManager, CountsTopLevelWindowsBeingMapped)
{
    XServer server(XServer::Manager::None);
    XTestClient early(server, { "--class", classArgument("early", "Early"), "--pid", notOurs() });
    WorkspaceSession session(server.display());

    XTestClient menu(server, { "--class", classArgument("menu", "Menu"), "--override-redirect" });
    early.open();
    XTestClient oberlune(server, { "--class", classArgument("oberlune", "Oberlune") }, 2);
    ASSERT_TRUE(session.waitForNotices(1));
    XTestClient last(server, { "--class", classArgument("last", "Last") });
    ASSERT_TRUE(session.waitForNoticeNamed("Last"));
    ASSERT_EQ(session.notices().size(), 2u);
    EXPECT_EQ(session.notices()[0].name, "Oberlune");
}

// A reply is awaited on the connection's socket alone: nothing else is
// served meanwhile, and what the server sent before the reply reaches the
// handler afterwards, from the loop.
class X11Wait : public testing::Test {
protected:
    void SetUp() override
    {
        int screen = 0;
        connection = platform::x11::XConnection::adopt(xcb_connect(server.display().c_str(), &screen), screen);
        ASSERT_TRUE(connection);
        ASSERT_EQ(pipe2(nudge, O_CLOEXEC | O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        connection.reset();
        close(nudge[0]);
        close(nudge[1]);
    }

    // A watch on a pipe that is ready throughout.
    platform::RunLoop::Watch readyWatch(bool interrupts)
    {
        EXPECT_EQ(write(nudge[1], "x", 1), 1);
        return platform::RunLoop::main().watch(nudge[0],
            { .readable =
                    [this] {
                        char byte;
                        [[maybe_unused]] auto got = read(nudge[0], &byte, 1);
                        served = true;
                    },
                .interruptsDirectWaits = interrupts });
    }

    platform::x11::XReply<xcb_get_input_focus_reply_t> roundTrip()
    {
        return connection->wait(xcb_get_input_focus(connection->raw()), xcb_get_input_focus_reply);
    }

    XServer server { XServer::Manager::None };
    std::unique_ptr<platform::x11::XConnection> connection;
    int nudge[2] = { -1, -1 };
    bool served = false;
};

TEST_F(X11Wait, ServesNothingElseAndKeepsEventsForTheHandler)
{
    XObserver writer(server.display());
    const auto marker = writer.atom("_TEST_BEFORE_REPLY");
    std::vector<xcb_atom_t> heard;
    connection->listen([&](const xcb_generic_event_t& event) {
        if (platform::x11::isEvent(event, XCB_PROPERTY_NOTIFY))
            heard.push_back(reinterpret_cast<const xcb_property_notify_event_t&>(event).atom);
    });
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection->raw(), connection->root(), XCB_CW_EVENT_MASK, &events);
    ASSERT_TRUE(roundTrip());
    auto watch = readyWatch(false);
    const std::uint8_t nothing = 0;
    xcb_change_property(writer.raw(), XCB_PROP_MODE_REPLACE, writer.root(), marker, XCB_ATOM_STRING, 8, 1, &nothing);
    free(xcb_get_input_focus_reply(writer.raw(), xcb_get_input_focus(writer.raw()), nullptr));

    EXPECT_TRUE(roundTrip());
    EXPECT_FALSE(served) << "a wait served another watch";
    EXPECT_TRUE(heard.empty()) << "an event was handled inside the wait";
    EXPECT_TRUE(helpers::runMainLoopUntil([&] { return served && !heard.empty(); }, 5s));
    EXPECT_EQ(heard, std::vector<xcb_atom_t> { marker });
}

TEST_F(X11Wait, GivesUpOnAStoppedServerAndAsksItNothingUntilItIsHeardFrom)
{
    server.pause();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(roundTrip());
    EXPECT_GE(std::chrono::steady_clock::now() - start, platform::x11::XConnection::replyPatience);
    EXPECT_FALSE(connection->mayAsk());
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(roundTrip());
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::x11::XConnection::replyPatience / 2) << "waited again";

    server.resume();
    // The replies given up on come, and wake the loop. (Asking mayAsk()
    // from the run's own condition would ask the condition again.)
    helpers::runMainLoopUntil([] { return false; }, 500ms);
    EXPECT_TRUE(connection->mayAsk());
    EXPECT_TRUE(roundTrip());
}

// The installer's end, or a signal for it, must not wait for the server.
TEST_F(X11Wait, EndsAtOnceForAWatchThatInterruptsWaits)
{
    auto watch = readyWatch(true);
    server.pause();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(roundTrip());
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::x11::XConnection::replyPatience / 2);
    EXPECT_FALSE(served) << "the watch runs from the loop, after the wait";
    EXPECT_TRUE(connection->mayAsk()) << "a wait cut short says nothing of the server";
    server.resume();
    EXPECT_TRUE(helpers::runMainLoopUntil([&] { return served; }, 5s));
}

// Every change of _NET_CLIENT_LIST is announced, but one read of the list
// answers all the changes made before it: a burst costs a few reads, not
// one each.
TEST(X11Watcher, ReadsTheClientListAFewTimesForABurstOfChanges)
{
    XServer server;
    XObserver writer(server.display());
    WorkspaceSession session(server.display()); // the display, a pool and the main loop
    int screen = 0;
    // Once seen to fail under load: say whether the server refused us or
    // the connection did.
    auto* raw = xcb_connect(server.display().c_str(), &screen);
    ASSERT_EQ(xcb_connection_has_error(raw), 0) << "xcb_connect to " << server.display();
    auto connection = platform::x11::XConnection::adopt(raw, screen);
    ASSERT_TRUE(connection) << "no root for screen " << screen << ", or the atoms were not answered in time";
    platform::x11::DesktopWatcher watcher(*connection, [](auto) {});
    watcher.start();
    ASSERT_TRUE(watcher.hasManager());

    const auto barrier = writer.atom("_TEST_BURST_OVER");
    bool over = false;
    connection->listen(
        [&](const xcb_generic_event_t& event) {
            watcher.handle(event);
            if (platform::x11::isEvent(event, XCB_PROPERTY_NOTIFY)
                && reinterpret_cast<const xcb_property_notify_event_t&>(event).atom == barrier)
                over = true;
        },
        [&] { watcher.catchUp(); });
    auto requestsSoFar = [&] {
        auto cookie = xcb_get_input_focus(connection->raw());
        xcb_discard_reply(connection->raw(), cookie.sequence);
        return cookie.sequence;
    };

    const auto before = requestsSoFar();
    constexpr unsigned changes = 500;
    auto list = writer.clientList();
    const auto clientList = writer.atom("_NET_CLIENT_LIST");
    for (unsigned i = 0; i < changes; ++i)
        xcb_change_property(writer.raw(), XCB_PROP_MODE_REPLACE, writer.root(), clientList, XCB_ATOM_WINDOW, 32,
            static_cast<std::uint32_t>(list.size()), list.data());
    const std::uint8_t nothing = 0;
    xcb_change_property(writer.raw(), XCB_PROP_MODE_REPLACE, writer.root(), barrier, XCB_ATOM_STRING, 8, 1, &nothing);
    // A reply to the writer, which comes once the server has taken the
    // whole burst: Xvfb on a loaded machine has been seen to leave the
    // rest of a long burst unread, for good, until its writer sent more.
    free(xcb_get_input_focus_reply(writer.raw(), xcb_get_input_focus(writer.raw()), nullptr));
    ASSERT_TRUE(helpers::runMainLoopUntil([&] { return over; }));

    const auto made = requestsSoFar() - before - 1;
    EXPECT_LE(made, changes / 10) << made << " requests for " << changes << " changes";
    connection.reset();
}

} // namespace
