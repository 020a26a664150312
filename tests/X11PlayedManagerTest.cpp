// The workspace under a window manager that the test plays itself on a
// server without one: it sets the root's EWMH properties as the scene
// needs, in the order it needs, and hears the requests clients send it.
// Real managers are tested elsewhere; these are what no real manager does
// on cue: a stacking list left empty, and the active window changed just
// before the launcher's request is handled.

#include "helpers/RootMessages.h"
#include "helpers/WorkspaceSession.h"
#include "helpers/XObserver.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"

#include "platform/NotificationCenter.h"
#include "platform/RunningApplication.h"
#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::RootMessages;
using helpers::runMainLoopUntil;
using helpers::WorkspaceSession;
using helpers::XObserver;
using helpers::XServer;
using helpers::XTestClient;
using platform::RunningApplication;

namespace {

constexpr const char* quillmere = "com.jorvo.Quillmere";

// Does what the launcher's controller does on each notice, between `first`
// and `then`. Counted once done: a run that this ends finishes, and the
// backend asks a finishing run's server nothing more.
struct Controller {
    std::function<void()> first;
    std::function<void()> then;
    int launches = 0;
    void noteLaunch(const platform::Notification&)
    {
        if (first)
            first();
        auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
        if (found.count() > 0)
            found.objectAtIndex(0).activateWithOptions(platform::ApplicationActivateIgnoringOtherApps);
        if (then)
            then();
        ++launches;
    }
};

// `controller` hears the session's launch notices while this lives, and no
// longer, however the test ends.
class HeardLaunches {
public:
    HeardLaunches(WorkspaceSession& session, Controller& controller)
        : _center(session.workspace().notificationCenter())
        , _controller(controller)
    {
        _center.addObserver(&_controller, &Controller::noteLaunch, platform::WorkspaceDidLaunchApplicationNotification, nullptr);
    }
    ~HeardLaunches() { _center.removeObserver(&_controller, platform::WorkspaceDidLaunchApplicationNotification, nullptr); }
    HeardLaunches(const HeardLaunches&) = delete;
    HeardLaunches& operator=(const HeardLaunches&) = delete;

private:
    platform::NotificationCenter& _center;
    Controller& _controller;
};

class X11PlayedManager : public testing::Test {
protected:
    void SetUp() override
    {
        // The manager names a window that names itself.
        auto check = xcb_generate_id(manager.raw());
        xcb_create_window(manager.raw(), XCB_COPY_FROM_PARENT, check, manager.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        setWindows(check, "_NET_SUPPORTING_WM_CHECK", { check });
        setWindows(manager.root(), "_NET_SUPPORTING_WM_CHECK", { check });
        sync();
    }

    void setWindows(xcb_window_t window, const char* property, const std::vector<xcb_window_t>& windows)
    {
        xcb_change_property(manager.raw(), XCB_PROP_MODE_REPLACE, window, manager.atom(property), XCB_ATOM_WINDOW, 32,
            static_cast<std::uint32_t>(windows.size()), windows.data());
    }
    // Lists `clients`; in the stacking list too unless it is to stay empty.
    void list(const std::vector<xcb_window_t>& clients, bool stacking = true)
    {
        setWindows(manager.root(), "_NET_CLIENT_LIST_STACKING", stacking ? clients : std::vector<xcb_window_t> {});
        setWindows(manager.root(), "_NET_CLIENT_LIST", clients);
        sync();
    }
    void setActive(xcb_window_t window)
    {
        setWindows(manager.root(), "_NET_ACTIVE_WINDOW", { window });
        sync();
    }
    // Once it returns, the server has done all the manager asked.
    void sync() { std::free(xcb_get_input_focus_reply(manager.raw(), xcb_get_input_focus(manager.raw()), nullptr)); }

    std::vector<helpers::RootMessage> activations() { return messages.take(messages.atom("_NET_ACTIVE_WINDOW")); }
    // The activations sent within `limit`, once there are `count`. The
    // loop runs in short turns: the messages come on a connection it does
    // not watch, so a turn that ended before the server had handled the
    // last request slept until the limit, on a busy machine past the
    // second in which a follow-up is made.
    std::vector<helpers::RootMessage> activations(std::size_t count, std::chrono::milliseconds limit)
    {
        std::vector<helpers::RootMessage> sent;
        auto heardAll = [&] {
            auto more = activations();
            sent.insert(sent.end(), more.begin(), more.end());
            return sent.size() >= count;
        };
        for (auto deadline = std::chrono::steady_clock::now() + limit; !heardAll() && std::chrono::steady_clock::now() < deadline;)
            runMainLoopUntil(heardAll, 5ms);
        return sent;
    }

    // The activations the server has handled, once there is one, waited
    // for without running the loop (from inside the launcher's handler):
    // a request flushed may yet wait in the server's queue while it takes
    // the manager's next change first, and a change the server made
    // before it is no answer to it.
    std::vector<helpers::RootMessage> handledRequests()
    {
        std::vector<helpers::RootMessage> heard;
        for (auto deadline = std::chrono::steady_clock::now() + 3s; heard.empty() && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(1ms))
            heard = activations();
        return heard;
    }

    XServer server { XServer::Manager::None };
    XObserver manager { server.display() };
    RootMessages messages { server.display() };
};

// The stacking list tells only which windows are clients: a manager that
// leaves it empty has them all the same in its client list.
TEST_F(X11PlayedManager, BringsQuillmereForwardWhenTheStackingListIsEmpty)
{
    XTestClient quill(server, { "--gtk-id", quillmere });
    XTestClient other(server, { "--class", classArgument("other", "Other") });
    list({ quill.window(), other.window() }, false);
    WorkspaceSession session(server.display());

    auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
    ASSERT_EQ(found.count(), 1u);
    ASSERT_TRUE(found.objectAtIndex(0).activateWithOptions(platform::ApplicationActivateIgnoringOtherApps));
    auto sent = activations(1, 3s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, quill.window());
}

// The installer's window takes the front just before the launcher's
// request, and the launcher reads of it only after sending the request:
// that change is not the manager's answer to it, and must leave the
// follow-up for the change that is.
TEST_F(X11PlayedManager, FollowsUpTheChangeAfterTheRequestNotOneBefore)
{
    XTestClient quill(server, { "--gtk-id", quillmere });
    list({ quill.window() });
    WorkspaceSession session(server.display());
    std::unique_ptr<XTestClient> installer;
    Controller controller { [&] { setActive(installer->window()); }, {} };
    HeardLaunches heard { session, controller };

    installer = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("oberlune", "Oberlune") });
    list({ quill.window(), installer->window() });
    ASSERT_TRUE(runMainLoopUntil([&] { return controller.launches > 0; }));
    // Long enough for the launcher to read and handle the change; well
    // within the second the follow-up waits.
    runMainLoopUntil([] { return false; }, 200ms);
    auto sent = activations();
    ASSERT_EQ(sent.size(), 1u) << "the change from before the request was taken for the manager's answer";
    EXPECT_EQ(sent[0].window, quill.window());

    // Now the manager gives the installer's window the front.
    setActive(installer->window());
    auto again = activations(1, 5s);
    EXPECT_EQ(again.size(), 1u) << "Quillmere was not asked back";
    if (!again.empty()) {
        EXPECT_EQ(again[0].window, quill.window());
    }
}

// The manager lists the installer's window anew as it maps it, and gives
// it the front at once: the launcher reads of the new list in a catch-up,
// and the change of the active window comes in with that reply, after it,
// to wait in the connection's queue with nothing more to come from the
// socket. It is the manager's answer all the same.
TEST_F(X11PlayedManager, FollowsUpAChangeReadWhileCatchingUp)
{
    XTestClient quill(server, { "--gtk-id", quillmere });
    list({ quill.window() });
    WorkspaceSession session(server.display());
    std::unique_ptr<XTestClient> installer;
    // Before the request, so that the launcher, with its own replies, has
    // read the notice of the list by the time it sends it; after it, the
    // change that answers it, still unread.
    std::vector<helpers::RootMessage> request;
    Controller controller { [&] { list({ quill.window(), installer->window() }); },
        [&] {
            request = handledRequests();
            setActive(installer->window());
        } };
    HeardLaunches heard { session, controller };

    installer = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("oberlune", "Oberlune") });
    list({ quill.window(), installer->window() });
    ASSERT_TRUE(runMainLoopUntil([&] { return controller.launches > 0; }));
    ASSERT_EQ(request.size(), 1u);
    auto sent = activations(1, 3s);
    ASSERT_EQ(sent.size(), 1u) << "the change that came in with a reply was left unread";
    EXPECT_EQ(sent[0].window, quill.window());
}

// The installer's main window takes the front only once the manager has
// had the launcher's request, as a busy machine has it, and its dialog
// takes it a moment later: each is answered, and each once.
TEST_F(X11PlayedManager, FollowsUpEachWindowOfTheInstallerThatTakesTheFront)
{
    XTestClient quill(server, { "--gtk-id", quillmere });
    list({ quill.window() });
    WorkspaceSession session(server.display());
    Controller controller;
    HeardLaunches heard { session, controller };

    XTestClient installer(server, { "--class", classArgument("oberlune", "Oberlune") }, 2);
    const auto main = installer.window(0);
    const auto dialog = installer.window(1);
    list({ quill.window(), main });
    ASSERT_TRUE(runMainLoopUntil([&] { return controller.launches > 0; }));
    ASSERT_EQ(activations(1, 3s).size(), 1u);

    for (auto [window, what] : { std::pair { main, "main window" }, std::pair { dialog, "dialog" } }) {
        if (window == dialog)
            list({ quill.window(), main, dialog });
        setActive(window);
        auto sent = activations(1, 3s);
        ASSERT_EQ(sent.size(), 1u) << "the installer's " << what << " kept the front";
        EXPECT_EQ(sent[0].window, quill.window());
        setActive(quill.window());
    }
    // A manager that keeps giving the dialog the front gets no tug of
    // war: a second answer, then none.
    setActive(dialog);
    ASSERT_EQ(activations(1, 3s).size(), 1u) << "the dialog's second take was not answered";
    setActive(quill.window());
    setActive(dialog);
    EXPECT_TRUE(activations(1, 300ms).empty()) << "a window was answered three times";
}

// The manager gives the installer's new window the front after the
// launcher's request reached the server but before the manager handled
// it; it then brings Quillmere forward for the request, and the
// installer's toolkit asks for its own window, which the manager grants
// (GTK 4 under openbox on a busy machine). The first change, which the
// request alone would have mended, spends a follow-up; the toolkit's take
// needs one of its own.
TEST_F(X11PlayedManager, AnswersTheInstallersWindowAgainWhenItsToolkitTakesTheFrontBack)
{
    XTestClient quill(server, { "--gtk-id", quillmere });
    list({ quill.window() });
    WorkspaceSession session(server.display());
    std::unique_ptr<XTestClient> installer;
    std::vector<helpers::RootMessage> request;
    Controller controller { {}, [&] {
        request = handledRequests();
        setActive(installer->window());
    } };
    HeardLaunches heard { session, controller };

    installer = std::make_unique<XTestClient>(server, std::vector<std::string> { "--class", classArgument("oberlune", "Oberlune") });
    list({ quill.window(), installer->window() });
    ASSERT_TRUE(runMainLoopUntil([&] { return controller.launches > 0; }));
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(activations(1, 3s).size(), 1u) << "the change after the request was not followed up";

    setActive(quill.window());
    setActive(installer->window());
    auto sent = activations(1, 3s);
    ASSERT_EQ(sent.size(), 1u) << "the toolkit's take of the front was left unanswered";
    EXPECT_EQ(sent[0].window, quill.window());
}

} // namespace
