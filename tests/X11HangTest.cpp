// The real launcher against X servers and X clients that keep it waiting:
// a client that grabs the server, a burst of windows without a manager, a
// client list flooded with copies, a stopped server, a display that never
// answers, an Xauthority file that is a FIFO. Whatever they do, the
// installer starts at once and the launcher ends with it.

#include "helpers/DesktopScene.h"
#include "helpers/Files.h"
#include "helpers/ProcFacts.h"
#include "helpers/Sanitizers.h"
#include "helpers/Watchdog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <ostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using helpers::classArgument;
using helpers::exitedWith;
using helpers::Medium;
using helpers::PipedProcess;
using helpers::XObserver;
using helpers::XServer;
using helpers::XTestClient;

namespace {

constexpr auto soon = 20s; // only has to beat a hang
// What "at once" may take on a shared, noisy machine; every fault here
// takes several seconds or for ever.
constexpr auto promptly = 1500ms;

// The installer marks "started", then ends when the launcher's standard
// input, which it inherits, gives it a line.
constexpr const char* waitingInstaller = "touch \"$TRACE/started\"\nread line\n";

std::unique_ptr<PipedProcess> startLauncher(const Medium& medium, std::vector<std::string> environment)
{
    PipedProcess::Options options;
    options.environment = std::move(environment);
    options.pipeInput = true;
    return std::make_unique<PipedProcess>(medium.launcher(), options);
}

class X11Hang : public helpers::DesktopScene {
protected:
    void SetUp() override
    {
        helpers::DesktopScene::SetUp();
        medium.addInstaller("Vendor/Oberlune.app", waitingInstaller);
    }

    // Started, its installer running, and asleep.
    std::unique_ptr<PipedProcess> startWaitingLauncher()
    {
        auto launcher = startLauncher();
        if (!helpers::waitForFile(medium.mark("started")) || !waitUntilAsleep(launcher->pid()))
            return nullptr;
        return launcher;
    }

    // Lets the installer end, and tells whether the launcher followed it
    // promptly.
    static bool endsWithItsInstaller(PipedProcess& launcher)
    {
        launcher.writeLine("done");
        return exitedWith(launcher.waitFor(promptly), 0);
    }

    helpers::Watchdog watchdog;
};

TEST_F(X11Hang, EndsWithItsInstallerWhileAnotherClientGrabsTheServer)
{
    auto launcher = startWaitingLauncher();
    ASSERT_TRUE(launcher);
    // Told of the change to the list, the launcher asks for it, and the
    // server answers nobody but the grabber for eight seconds.
    XTestClient grabber(server, { "--class", classArgument("grabber", "Grabber") });
    ASSERT_TRUE(grabber.startGrab(8s));
    usleep(300'000);

    EXPECT_TRUE(endsWithItsInstaller(*launcher)) << "the grab held the launcher up";
    EXPECT_TRUE(grabber.waitUntilThrough());
}

TEST_F(X11Hang, EndsWithItsInstallerAndStaysSmallWhenTheClientListIsFlooded)
{
    auto launcher = startWaitingLauncher();
    ASSERT_TRUE(launcher);
    auto pid = launcher->pid();
    auto before = helpers::statusField(pid, "VmHWM");

    // The longest list the launcher reads, and every entry the same window.
    XTestClient flooder(server, oberlune);
    ASSERT_TRUE(flooder.flood(65535));
    observer.watchFor(1s);

    // The list itself is a quarter of a megabyte. Each copy taken for a
    // window of its own, with its five requests, costs hundreds of bytes
    // more: tens of megabytes within the second, and growing.
    EXPECT_LT(helpers::statusField(pid, "VmHWM") - before, 4 * 1024) << "kB of peak memory grown";
    EXPECT_TRUE(endsWithItsInstaller(*launcher)) << "the copies held the launcher up";
}

// Without a window manager every mapped top-level window counts: a
// thousand Oberlune windows of a thousand applications at once are a
// thousand launches, and Quillmere, once brought forward for them, has the
// focus.
TEST(X11HangWithoutManager, EndsWithItsInstallerAfterAThousandLaunchesAtOnce)
{
    helpers::Watchdog watchdog;
    XServer server(XServer::Manager::None);
    XObserver observer(server.display());
    XTestClient quill(server, { "--class", classArgument("quillmere", "Quillmere"), "--gtk-id", "com.jorvo.Quillmere" });
    Medium medium(helpers::LauncherLayout::Bare);
    medium.addInstaller("Vendor/Oberlune.app", waitingInstaller);
    auto launcher = startLauncher(medium, { server.displayVariable() });
    ASSERT_TRUE(helpers::waitForFile(medium.mark("started")));
    ASSERT_TRUE(helpers::waitUntilAsleep(observer, launcher->pid()));

    XTestClient burst(server, { "--class", classArgument("oberlune", "Oberlune"), "--no-pid" }, 1000);
    EXPECT_TRUE(observer.waitUntil([&] { return observer.inputFocus() == quill.window(); }, soon));

    launcher->writeLine("done");
    // Two seconds: the launcher has work to do for a thousand windows,
    // but not one round of it for each.
    EXPECT_TRUE(exitedWith(launcher->waitFor(2s), 0)) << "the launches held the launcher up";
}

// A server that stops (SIGSTOP) must not keep the installer from starting;
// once it goes on, the launcher joins it and acts on the next launch.
TEST_F(X11Hang, StartsTheInstallerWhileTheServerIsStoppedAndJoinsItWhenItGoesOn)
{
    server.pause();
    auto launcher = startLauncher();
    bool started = helpers::waitForFile(medium.mark("started"), promptly);
    server.resume();
    ASSERT_TRUE(started) << "the stopped server held the installer up";
    ASSERT_TRUE(waitUntilAsleep(launcher->pid()));

    XTestClient installer(server, oberlune);
    EXPECT_TRUE(quillmereActive()) << "the launcher joined the display when it answered";
    EXPECT_TRUE(endsWithItsInstaller(*launcher));
}

// A display that takes connections and never says a word: the kernel
// completes them on the listening socket's behalf. Told to, it lets the
// first client in (the first byte of a welcome, and nothing after) and
// then says nothing to anyone, as a server stopped at that moment would.
class SilentDisplay {
public:
    enum class First { Ignored, LetIn };

    explicit SilentDisplay(First first = First::Ignored)
    {
        _socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int number = 5000; number < 6000 && _display.empty(); ++number) {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            auto path = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(_socket, reinterpret_cast<sockaddr*>(&address), length) == 0)
                _display = std::string(":").append(std::to_string(number));
        }
        listen(_socket, 16);
        if (first == First::LetIn)
            _thread = std::thread([this] { letFirstIn(); });
    }
    ~SilentDisplay()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_first >= 0)
            close(_first);
        close(_socket);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;
    const std::string& display() const { return _display; }

private:
    void letFirstIn()
    {
        while (!_stop && _first < 0) {
            pollfd p { _socket, POLLIN, 0 };
            if (poll(&p, 1, 50) > 0)
                _first = accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (_first < 0)
            return;
        char greeting[12];
        [[maybe_unused]] auto got = read(_first, greeting, sizeof greeting);
        const unsigned char success = 1;
        [[maybe_unused]] auto sent = write(_first, &success, 1);
    }

    int _socket;
    int _first = -1;
    std::string _display;
    std::atomic<bool> _stop = false;
    std::thread _thread;
};

// A TCP display on the loopback whose host drops the packets that would
// open a connection, as a firewall that drops them would: its accept queue
// is full, and Linux drops every SYN that finds it so. A connection to it
// stays in progress for as long as the kernel retries.
class DroppingDisplay {
public:
    DroppingDisplay()
    {
        for (int number = 5100; number < 6000 && _display.empty(); ++number) {
            _socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(_socket, 0) == 0) {
                _display = "127.0.0.1:" + std::to_string(number);
                _address = address;
            } else {
                close(_socket);
            }
        }
        // One connection fills a queue of none; the others wait in vain.
        for (int i = 0; i < 3 && !_display.empty(); ++i) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&_address), sizeof _address);
            _fillers.push_back(filler);
        }
    }
    ~DroppingDisplay()
    {
        for (int filler : _fillers)
            close(filler);
        if (!_display.empty())
            close(_socket);
    }
    DroppingDisplay(const DroppingDisplay&) = delete;
    DroppingDisplay& operator=(const DroppingDisplay&) = delete;
    const std::string& display() const { return _display; }

    // Whether a connection made now stays in progress.
    bool drops() const
    {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        bool dropped = connect(probe, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) != 0 && errno == EINPROGRESS;
        pollfd done { probe, POLLOUT, 0 };
        dropped = dropped && poll(&done, 1, 200) == 0;
        close(probe);
        return dropped;
    }

private:
    int _socket = -1;
    sockaddr_in _address {};
    std::string _display;
    std::vector<int> _fillers;
};

// What the launcher may be pointed at.
struct Displays {
    XServer server { XServer::Manager::None };
    SilentDisplay silent;
    DroppingDisplay dropping;
};

struct UnansweringCase {
    const char* name;
    // The launcher's environment, given the test's scratch folder.
    std::vector<std::string> (*environment)(const std::string& scratch, const Displays& displays);
    friend void PrintTo(const UnansweringCase& c, std::ostream* out) { *out << c.name; }
};

class X11HangUnanswered : public testing::TestWithParam<UnansweringCase> {
protected:
    helpers::Watchdog watchdog;
};

TEST_P(X11HangUnanswered, StartsTheInstallerAndEndsWithIt)
{
    Displays displays;
    ASSERT_FALSE(displays.silent.display().empty());
    ASSERT_TRUE(displays.dropping.drops()) << "the scene needs the loopback to drop what finds a full queue";
    Medium medium;
    medium.addInstaller("Oberlune.app", waitingInstaller);
    auto launcher = startLauncher(medium, GetParam().environment(medium.trace(), displays));

    EXPECT_TRUE(helpers::waitForFile(medium.mark("started"), promptly)) << "the display held the installer up";
    launcher->writeLine("done");
    EXPECT_TRUE(exitedWith(launcher->waitFor(promptly), 0));
}

INSTANTIATE_TEST_SUITE_P(Displays, X11HangUnanswered,
    testing::Values(UnansweringCase { "SilentSocket",
                        [](const std::string&, const Displays& displays) {
                            return std::vector<std::string> { "DISPLAY=" + displays.silent.display() };
                        } },
        UnansweringCase { "XauthorityIsAFifo",
            [](const std::string& scratch, const Displays& displays) {
                // Opened for reading, a FIFO waits for a writer that never
                // comes.
                auto fifo = scratch + "/Xauthority";
                mkfifo(fifo.c_str(), 0600);
                return std::vector<std::string> { displays.server.displayVariable(), "XAUTHORITY=" + fifo };
            } },
        UnansweringCase { "TcpHostDropsPackets",
            [](const std::string&, const Displays& displays) {
                return std::vector<std::string> { "DISPLAY=" + displays.dropping.display() };
            } }),
    [](const auto& info) { return std::string(info.param.name); });

// The display lets the launcher's first greeting in and then falls
// silent: the connection made after it must not hold the installer up.
TEST(X11HangHalfAnswered, StartsTheInstallerAndEndsWithIt)
{
    helpers::Watchdog watchdog;
    SilentDisplay halfSilent(SilentDisplay::First::LetIn);
    ASSERT_FALSE(halfSilent.display().empty());
    Medium medium;
    medium.addInstaller("Oberlune.app", waitingInstaller);
    auto launcher = startLauncher(medium, { "DISPLAY=" + halfSilent.display() });

    EXPECT_TRUE(helpers::waitForFile(medium.mark("started"), promptly)) << "the display held the installer up";
    launcher->writeLine("done");
    EXPECT_TRUE(exitedWith(launcher->waitFor(promptly), 0));
}

// The handshake waits on a thread of its own for a display that let the
// first greeting in and fell silent. A SIGTERM for the launcher meanwhile
// is the installer's: a thread that took it, at its default, would end the
// launcher and leave the installer on its own.
TEST(X11HangHalfAnswered, PassesASignalOnToTheInstallerWhileTheHandshakeWaits)
{
    helpers::Watchdog watchdog;
    SilentDisplay halfSilent(SilentDisplay::First::LetIn);
    ASSERT_FALSE(halfSilent.display().empty());
    Medium medium;
    medium.addInstallerProgram("Oberlune.app", "record_signals");
    PipedProcess launcher(medium.launcher(), { .environment = { "DISPLAY=" + halfSilent.display(), "RECORD_TO=" + medium.trace() } });
    ASSERT_TRUE(helpers::waitForFile(medium.mark("ready")));
    auto deadline = std::chrono::steady_clock::now() + soon;
    while (helpers::statusField(launcher.pid(), "Threads") < 2 && std::chrono::steady_clock::now() < deadline)
        usleep(10'000);
    ASSERT_EQ(helpers::statusField(launcher.pid(), "Threads"), 2) << "the handshake's thread waits on the display";

    ASSERT_EQ(kill(launcher.pid(), SIGTERM), 0);
    while (helpers::readFile(medium.mark("received")).empty() && std::chrono::steady_clock::now() < deadline)
        usleep(10'000);
    EXPECT_EQ(helpers::readFile(medium.mark("received")).rfind("TERM ", 0), 0u) << "the installer got no SIGTERM";
    EXPECT_TRUE(launcher.isRunning());
    helpers::writeFile(medium.mark("release"), "");
    EXPECT_TRUE(exitedWith(launcher.waitFor(soon), 0));
}

} // namespace
