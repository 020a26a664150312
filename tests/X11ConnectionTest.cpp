// The workspace's connection to the X server: made when first asked for,
// quiet without a server that lets us in, out of the way of children, and
// gone quietly with the server.

#include "helpers/ProcFacts.h"
#include "helpers/StandardErrorCapture.h"
#include "helpers/WorkspaceSession.h"
#include "helpers/XServer.h"
#include "helpers/XTestClient.h"
#include "helpers/XauthorityFile.h"
#include "helpers/Files.h"
#include "helpers/TempDir.h"

#include "platform/desktop/DesktopBackend.h"
#include "platform/session/ConnectToDesktop.h"
#include "platform/RunningApplication.h"
#include "platform/posix/RunLoop.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using helpers::runMainLoopUntil;
using helpers::StandardErrorCapture;
using helpers::WorkspaceSession;
using helpers::XServer;
using helpers::XTestClient;
using platform::RunningApplication;

namespace {

constexpr const char* quillmere = "com.jorvo.Quillmere";

// A display that answers every client "no", as a server does to one
// without the right credentials.
class RefusingDisplay {
public:
    RefusingDisplay()
    {
        _socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int number = 4000; number < 5000; ++number) {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            auto path = "/tmp/.X11-unix/X" + std::to_string(number);
            // Abstract name: the first place xcb looks on Linux.
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(_socket, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                _display = std::string(":").append(std::to_string(number));
                break;
            }
        }
        listen(_socket, 4);
        _thread = std::thread([this] { refuse(); });
    }
    ~RefusingDisplay()
    {
        _stop = true;
        _thread.join();
        close(_socket);
    }
    const std::string& display() const { return _display; }

private:
    void refuse()
    {
        while (!_stop) {
            pollfd p { _socket, POLLIN, 0 };
            if (poll(&p, 1, 50) <= 0)
                continue;
            int client = accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            char setup[12];
            [[maybe_unused]] auto got = read(client, setup, sizeof setup);
            // Failed, reason length 8, protocol 11.0, 2 words of reason.
            const unsigned char answer[] = { 0, 8, 11, 0, 0, 0, 2, 0, 'N', 'o', ' ', 'w', 'a', 'y', '.', ' ' };
            // The client may be gone by now, and must not end the test.
            [[maybe_unused]] auto sent = send(client, answer, sizeof answer, MSG_NOSIGNAL);
            close(client);
        }
    }

    int _socket;
    std::string _display = ":none";
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

struct QuietCase {
    const char* name;
    std::string (*display)(const RefusingDisplay&);
    // Whether a backend is had at once, to find out in the loop that the
    // server refuses: only a socket that takes no connection is told at
    // once.
    bool answersLater = false;
    friend void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.name; }
};

class X11Quiet : public testing::TestWithParam<QuietCase> { };

TEST_P(X11Quiet, LeavesTheWorkspaceQuiet)
{
    RefusingDisplay refusing;
    StandardErrorCapture standardError;
    WorkspaceSession session(GetParam().display(refusing));
    EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(quillmere).count(), 0u);
    EXPECT_EQ(standardError.written(), 0) << "the launcher logs nothing";
    auto backend = platform::connectToDesktop([](const platform::LaunchAnnouncement&) {});
    if (GetParam().answersLater) {
        ASSERT_TRUE(backend);
        EXPECT_TRUE(runMainLoopUntil([&] { return !backend->connecting(); }, 5s));
        EXPECT_TRUE(backend->applicationsWithIdentifier(quillmere).empty());
    } else {
        EXPECT_EQ(backend, nullptr);
    }
    EXPECT_FALSE(runMainLoopUntil([&] { return !session.notices().empty(); }, 200ms));
}

INSTANTIATE_TEST_SUITE_P(Displays, X11Quiet,
    testing::Values(QuietCase { "NoDisplay", [](const RefusingDisplay&) { return std::string(); } },
        QuietCase { "NoServerThere", [](const RefusingDisplay&) { return std::string(":59999"); } },
        QuietCase { "Garbage", [](const RefusingDisplay&) { return std::string("not a display"); } },
        QuietCase { "ServerRefuses", [](const RefusingDisplay& r) { return r.display(); }, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The server asks for a cookie; the workspace finds the one its display
// has in the user's Xauthority file, as xauth writes it.
constexpr const char* cookie = "0123456789abcdef";
constexpr const char* wrongCookie = "fedcba9876543210";

struct AuthorityCase {
    const char* name;
    std::string (*file)(const XServer& server);
    std::size_t found;
    friend void PrintTo(const AuthorityCase& c, std::ostream* out) { *out << c.name; }
};

class X11Authority : public testing::TestWithParam<AuthorityCase> { };

TEST_P(X11Authority, ShowsTheCookieTheFileHoldsForItsDisplay)
{
    XServer server(XServer::Manager::None, cookie);
    helpers::TempDir scratch;
    auto right = scratch / "right";
    helpers::writeFile(right, helpers::xauthorityEntry(helpers::xauthority::local, helpers::xauthority::hostName(), server.number(), cookie));
    auto tested = scratch / "tested";
    helpers::writeFile(tested, GetParam().file(server));

    auto previous = std::getenv("XAUTHORITY") ? std::optional<std::string>(std::getenv("XAUTHORITY")) : std::nullopt;
    ::setenv("XAUTHORITY", right.c_str(), 1);
    XTestClient quill(server, { "--gtk-id", quillmere });
    ::setenv("XAUTHORITY", tested.c_str(), 1);
    {
        StandardErrorCapture standardError;
        WorkspaceSession session(server.display());
        EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(quillmere).count(), GetParam().found);
        EXPECT_EQ(standardError.written(), 0) << "the launcher logs nothing";
    }
    if (previous)
        ::setenv("XAUTHORITY", previous->c_str(), 1);
    else
        ::unsetenv("XAUTHORITY");
}

INSTANTIATE_TEST_SUITE_P(Files, X11Authority,
    testing::Values(AuthorityCase { "ForThisHostAndDisplay",
                        [](const XServer& server) {
                            return helpers::xauthorityEntry(
                                helpers::xauthority::local, helpers::xauthority::hostName(), server.number(), cookie);
                        },
                        1 },
        AuthorityCase { "AfterEntriesForOtherHostsDisplaysAndKinds",
            [](const XServer& server) {
                using namespace helpers;
                return xauthorityEntry(xauthority::local, "elsewhere", server.number(), wrongCookie)
                    + xauthorityEntry(xauthority::local, xauthority::hostName(), server.number() + "0", wrongCookie)
                    + xauthorityEntry(xauthority::local, xauthority::hostName(), server.number(), "12345678", "XDM-AUTHORIZATION-1")
                    + xauthorityEntry(xauthority::local, xauthority::hostName(), server.number(), cookie);
            },
            1 },
        AuthorityCase { "ForAnyHostAndDisplay",
            [](const XServer&) { return helpers::xauthorityEntry(helpers::xauthority::wild, "", "", cookie); }, 1 },
        AuthorityCase { "WrongCookie",
            [](const XServer& server) {
                return helpers::xauthorityEntry(
                    helpers::xauthority::local, helpers::xauthority::hostName(), server.number(), wrongCookie);
            },
            0 },
        AuthorityCase { "CutShort",
            [](const XServer& server) {
                auto entry = helpers::xauthorityEntry(helpers::xauthority::local, helpers::xauthority::hostName(), server.number(), cookie);
                return entry.substr(0, entry.size() - 1);
            },
            0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(X11Connection, IsMadeOnFirstUseAndNotInherited)
{
    XServer server;
    auto before = helpers::descriptorNumbers(getpid());
    WorkspaceSession session(server.display());
    int sockets = 0;
    for (int fd : helpers::descriptorNumbers(getpid())) {
        if (before.contains(fd))
            continue;
        struct stat status {};
        fstat(fd, &status);
        sockets += S_ISSOCK(status.st_mode);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_EQ(sockets, 1);
}

// Counts how often the loop wakes in `span`, the end of the span included.
int loopRounds(std::chrono::milliseconds span)
{
    auto& loop = platform::RunLoop::main();
    auto before = loop.wakeUps();
    runMainLoopUntil([] { return false; }, span);
    return static_cast<int>(loop.wakeUps() - before);
}

TEST(X11Connection, SleepsWhileTheDesktopIsStill)
{
    XServer server;
    WorkspaceSession session(server.display());
    XTestClient quill(server, { "--gtk-id", quillmere });
    runMainLoopUntil([] { return false; }, 200ms);
    EXPECT_LE(loopRounds(1s), 2);
}

TEST(X11Connection, GoesQuietWhenTheServerGoes)
{
    XServer server;
    WorkspaceSession session(server.display());
    XTestClient quill(server, { "--gtk-id", quillmere });
    auto found = RunningApplication::runningApplicationsWithBundleIdentifier(quillmere);
    ASSERT_EQ(found.count(), 1u);

    server.kill();
    // A dead socket is readable for ever: left in the loop, it would spin.
    EXPECT_LE(loopRounds(500ms), 5);
    EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(quillmere).count(), 0u);
    EXPECT_FALSE(found.objectAtIndex(0).activateWithOptions(platform::ApplicationActivateIgnoringOtherApps));
    EXPECT_TRUE(session.notices().empty());
}

} // namespace
