#include "helpers/XServer.h"

#include "helpers/Files.h"
#include "helpers/XObserver.h"
#include "helpers/XauthorityFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <sys/stat.h>
#include <stdexcept>
#include <unistd.h>

using namespace std::chrono_literals;

namespace helpers {

namespace {
constexpr auto settingUp = 20s;
// Several desktop shells starting at once on a shared machine take their time.
constexpr auto managerStart = 60s;

// ":<number>", from what Xvfb writes, the number and a newline, once it
// accepts clients; nothing when it ended first, as it does when another
// server holds the number.
std::optional<std::string> readDisplayName(int fd)
{
    std::string name = ":";
    auto deadline = std::chrono::steady_clock::now() + settingUp;
    while (name.back() != '\n') {
        auto got = readMore(fd, name, deadline);
        if (got == Read::Late)
            throw std::runtime_error("Xvfb did not report its display");
        if (got == Read::End)
            return std::nullopt;
    }
    name.pop_back();
    return name;
}

// The tests' servers take numbers from here up, and leave those below to
// the XWayland of the compositors under test, which choose among the low
// ones only (wlroots tries 0 to 32): counting from 0, as many Xvfb as a
// crowded test run starts had taken them all, and sway then ran with no
// XWayland.
constexpr int firstDisplay = 64;
constexpr int displayCount = 4000;

// Whether no server seems to hold display `number`: neither its lock file
// nor its abstract socket, where other servers (in /tmp's of their own)
// are found. Xvfb itself has the last word.
bool seemsFree(int number)
{
    auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (::access(lock.c_str(), F_OK) == 0)
        return false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    bool held = ::connect(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return !held;
}

// Xvfb in a mount namespace with a /tmp/.X11-unix of its own, where no
// other X server can take or remove its socket, nor it theirs: picking its
// display number (-displayfd), Xvfb removes whatever socket it finds at
// each number it tries. Clients reach it by its abstract name alone, which
// only one server at a time can hold, so its number names it and no other.
// Without root it needs a user namespace, and goes without where the
// system allows none.
std::vector<std::string> privateSocketsCommand()
{
    static const bool possible = ::geteuid() == 0
        || exitedWith(runToEnd("/usr/bin/unshare", { .arguments = { "--mount", "--map-current-user", "/bin/true" } }).status, 0);
    if (!possible)
        return {};
    std::vector<std::string> command = { "/usr/bin/unshare", "--mount" };
    if (::geteuid() != 0)
        command.push_back("--map-current-user");
    for (const char* part : { "--", "/bin/sh", "-c",
             "mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec \"$@\"", "sh" })
        command.push_back(part);
    return command;
}

// A window mapped while a manager starts may never be managed: only one
// that really shows up in its list, and takes the focus when asked to, as
// a pager asks, proves it ready. A probe that does not is dropped for a new
// one.
void waitForProbeWindow(XObserver& observer)
{
    auto* c = observer.raw();
    auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto deadline = std::chrono::steady_clock::now() + managerStart;
    while (std::chrono::steady_clock::now() < deadline) {
        auto window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, observer.root(), 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, 0, nullptr);
        const char wmClass[] = "probe\0Probe";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
        xcb_map_window(c, window);
        xcb_flush(c);
        auto listed = [&] {
            auto list = observer.clientList();
            return std::find(list.begin(), list.end(), window) != list.end();
        };
        bool managed = observer.waitUntil(listed, 500ms);
        if (managed) {
            observer.activate(window);
            managed = observer.waitUntil([&] { return observer.activeWindow() == window; }, 1s);
        }
        xcb_destroy_window(c, window);
        xcb_flush(c);
        if (managed) {
            if (!observer.waitUntil([&] { return !listed(); }, settingUp))
                throw std::runtime_error("the window manager keeps a destroyed window");
            observer.clearActiveHistory();
            return;
        }
    }
    throw std::runtime_error("the window manager does not manage windows");
}

// The pointer starts in the middle of the screen, where managers put new
// windows; one whose focus follows the mouse would then hand it round.
void parkPointer(const std::string& display)
{
    XObserver observer(display);
    auto screen = xcb_setup_roots_iterator(xcb_get_setup(observer.raw())).data;
    xcb_warp_pointer(observer.raw(), XCB_WINDOW_NONE, observer.root(), 0, 0, 0, 0, static_cast<std::int16_t>(screen->width_in_pixels - 1),
        static_cast<std::int16_t>(screen->height_in_pixels - 1));
    observer.inputFocus(); // a round trip: the warp has been done
}

// gnome-shell ends its start by opening its overview, which holds the
// focus: windows then neither take it nor get it when asked. It says on
// the session bus whether the overview is open; once it has been, the
// user leaves it with Escape.
bool overviewActive(const std::vector<std::string>& session)
{
    auto answer = runToEnd("/usr/bin/gdbus",
        { .arguments = { "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
              "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive" },
            .environment = session,
            .pipeOutput = true },
        10s);
    return answer.output.find("true") != std::string::npos;
}

void leaveStartupOverview(const std::string& display, const std::vector<std::string>& session)
{
    auto deadline = std::chrono::steady_clock::now() + managerStart;
    while (!overviewActive(session)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gnome-shell never opened its overview");
        std::this_thread::sleep_for(100ms);
    }
    while (overviewActive(session)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gnome-shell does not leave its overview");
        runToEnd("/usr/bin/xdotool", { .arguments = { "key", "Escape" }, .environment = { "DISPLAY=" + display } }, 10s);
        std::this_thread::sleep_for(200ms);
    }
}
} // namespace

XServer::XServer(Manager manager, const std::string& cookie)
{
    startServer(cookie);
    // A manager would not know the cookie.
    if (manager == Manager::Openbox && cookie.empty())
        startManager(recipeFor(WindowManager::Openbox));
}

XServer::XServer(WindowManager manager)
{
    startServer();
    // A manager that does not come up is the machine's trouble, not the
    // launcher's: on a crowded machine gnome-shell now and then waits on
    // some bus service past any sensible limit. It gets one more start on
    // the same server; a second failure fails the test.
    try {
        startManager(recipeFor(manager));
    } catch (const std::runtime_error&) {
        stopManager();
        startManager(recipeFor(manager));
    }
}

void XServer::stopManager()
{
    if (_manager)
        _manager->stop();
    _manager.reset();
    _systemBus.reset();
    _sessionBus.reset();
}

void XServer::startServer(const std::string& cookie)
{
    // From a number of this process's own, so that tests starting side
    // by side do not all try the same ones first.
    const int start = static_cast<int>(::getpid()) % displayCount;
    // A number another server took between our look and Xvfb's ends that
    // Xvfb; one that ends on every number is broken.
    int started = 0;
    for (int tried = 0; tried < displayCount && started < 20; ++tried) {
        const int number = firstDisplay + (start + tried) % displayCount;
        if (!seemsFree(number))
            continue;
        ++started;
        if (startServer(number, cookie))
            return;
    }
    throw std::runtime_error("Xvfb found no free display: " + readFile(_scratch / "Xvfb.log"));
}

bool XServer::startServer(int number, const std::string& cookie)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    try {
        PipedProcess::Options options;
        auto command = privateSocketsCommand();
        command.push_back("/usr/bin/Xvfb");
        command.insert(command.end(), { ":" + std::to_string(number), "-displayfd", std::to_string(report[1]), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24" });
        if (!cookie.empty()) {
            // The server takes every cookie in its file, whatever the entry
            // says of host and display.
            writeFile(_scratch / "server.Xauthority", xauthorityEntry(xauthority::wild, "", "", cookie));
            command.insert(command.end(), { "-auth", _scratch / "server.Xauthority" });
        }
        options.arguments.assign(command.begin() + 1, command.end());
        options.environment = { _reaper.mark() };
        options.errorLog = _scratch / "Xvfb.log";
        options.keepOpen = { report[1] };
        _server = std::make_unique<PipedProcess>(command.front(), options);
        ::close(report[1]);
        report[1] = -1;
        auto display = readDisplayName(report[0]);
        if (!display) {
            ::close(report[0]);
            _server->waitFor(settingUp);
            _server.reset();
            return false;
        }
        _display = *display;
    } catch (...) {
        ::close(report[0]);
        if (report[1] >= 0)
            ::close(report[1]);
        throw;
    }
    ::close(report[0]);
    // For the managers whose focus follows the pointer; a server that asks
    // for a cookie runs none.
    if (cookie.empty())
        parkPointer(_display);
    return true;
}

XServer::~XServer()
{
    if (_manager)
        _manager->stop();
    if (_server)
        _server->stop();
}

std::vector<std::string> XServer::sessionVariables() const
{
    std::vector<std::string> variables = { displayVariable(), _reaper.mark() };
    if (_sessionBus)
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + _sessionBus->address());
    return variables;
}

std::string XServer::managerLog() const
{
    return _recipe ? readFile(_scratch / (_recipe->name + ".log")) : std::string();
}

// Its settings, caches and buses are its own, not those of whoever runs the
// tests: it starts as on a new user's first login.
std::vector<std::string> XServer::managerEnvironment() const
{
    auto variables = sessionVariables();
    for (const auto& folder : { "home", "config", "cache", "data", "runtime" })
        makeFolders(_scratch / folder);
    ::chmod((_scratch / "runtime").c_str(), 0700);
    variables.insert(variables.end(),
        { "HOME=" + (_scratch / "home"), "XDG_CONFIG_HOME=" + (_scratch / "config"), "XDG_CACHE_HOME=" + (_scratch / "cache"),
            "XDG_DATA_HOME=" + (_scratch / "data"), "XDG_RUNTIME_DIR=" + (_scratch / "runtime"),
            // The accessibility bus only slows every start down.
            "NO_AT_BRIDGE=1" });
    if (_systemBus)
        variables.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + _systemBus->address());
    return variables;
}

void XServer::startManager(const ManagerRecipe& recipe)
{
    _recipe = &recipe;
    // What it starts for the manager, kwin_x11's helpers say, gets the
    // manager's own folders too: without a runtime folder, Qt makes one in
    // /tmp, which nothing removes.
    _sessionBus = std::make_unique<SessionBus>(managerEnvironment(), _scratch / "session-bus.log");
    // A bus that answers, where the machine may have none: on it logind is
    // simply absent, which gnome-shell takes in its stride.
    if (recipe.wantsSystemBus)
        _systemBus = std::make_unique<SessionBus>(std::vector<std::string> { _reaper.mark() }, _scratch / "system-bus.log");
    auto environment = managerEnvironment();
    for (const auto& [relative, contents] : recipe.configFiles) {
        auto path = _scratch / ("config/" + relative);
        makeFolders(path.substr(0, path.rfind('/')));
        writeFile(path, contents);
    }
    PipedProcess::Options options;
    options.arguments = recipe.arguments;
    options.environment = environment;
    options.unset = { "WAYLAND_DISPLAY", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_TYPE" };
    options.errorLog = _scratch / (recipe.name + ".log");
    _manager = std::make_unique<PipedProcess>(recipe.program, options);
    waitForManager();
}

void XServer::waitForManager()
{
    XObserver observer(_display);
    if (!observer.waitUntil([&] { return observer.managerReady(); }, managerStart))
        throw std::runtime_error(_recipe->name + " did not start: " + managerLog());
    try {
        if (_recipe->opensInOverview)
            leaveStartupOverview(_display, sessionVariables());
        waitForProbeWindow(observer);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(_recipe->name + ": " + error.what() + ": " + managerLog());
    }
}

void XServer::restartManager()
{
    XObserver observer(_display);
    auto check = observer.words(observer.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.empty())
        throw std::runtime_error("no manager to restart");
    PipedProcess::Options options;
    options.arguments = { "--restart" };
    options.environment = { displayVariable(), _reaper.mark() };
    options.errorLog = _scratch / "openbox-restart.log";
    PipedProcess restart("/usr/bin/openbox", options);
    if (!restart.waitFor(settingUp))
        throw std::runtime_error("openbox --restart did not return");
    // The new manager may well get the old one's window ids.
    if (!observer.waitUntilDestroyed(check.front(), settingUp))
        throw std::runtime_error("openbox did not restart");
    if (!observer.waitUntil([&] { return observer.managerReady(); }, settingUp))
        throw std::runtime_error("openbox did not come back");
    waitForProbeWindow(observer);
}

void XServer::kill()
{
    _server->signal(SIGKILL);
    _server->waitFor(settingUp);
    // The manager ends as its connection breaks.
    if (_manager)
        _manager->stop();
}

void XServer::pause()
{
    _server->signal(SIGSTOP);
}

void XServer::resume()
{
    _server->signal(SIGCONT);
}

} // namespace helpers
