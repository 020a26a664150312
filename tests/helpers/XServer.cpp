#include "helpers/XServer.h"

#include "helpers/Files.h"
#include "helpers/XObserver.h"
#include "helpers/XauthorityFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace std::chrono_literals;

namespace helpers {

namespace {
constexpr auto settingUp = 20s;

// ":<number>", from what Xvfb writes, the number and a newline, once it
// accepts clients.
std::string readDisplayName(int fd)
{
    std::string name = ":";
    auto deadline = std::chrono::steady_clock::now() + settingUp;
    while (name.back() != '\n') {
        auto got = readMore(fd, name, deadline);
        if (got == Read::Late)
            throw std::runtime_error("Xvfb did not report its display");
        if (got == Read::End)
            throw std::runtime_error("Xvfb ended before it reported its display");
    }
    name.pop_back();
    return name;
}

// A window mapped while openbox starts may never be managed: only one that
// really shows up in its list proves it ready. A probe that does not is
// dropped for a new one.
void waitForProbeWindow(XObserver& observer)
{
    auto* c = observer.raw();
    auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto deadline = std::chrono::steady_clock::now() + settingUp;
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
        xcb_destroy_window(c, window);
        xcb_flush(c);
        if (managed) {
            if (!observer.waitUntil([&] { return !listed(); }, settingUp))
                throw std::runtime_error("the window manager keeps a destroyed window");
            return;
        }
    }
    throw std::runtime_error("the window manager does not manage windows");
}
} // namespace

XServer::XServer(Manager manager, const std::string& cookie)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    try {
        PipedProcess::Options options;
        options.arguments = { "-displayfd", std::to_string(report[1]), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24" };
        if (!cookie.empty()) {
            // The server takes every cookie in its file, whatever the entry
            // says of host and display.
            writeFile(_scratch / "server.Xauthority", xauthorityEntry(xauthority::wild, "", "", cookie));
            options.arguments.insert(options.arguments.end(), { "-auth", _scratch / "server.Xauthority" });
            manager = Manager::None;
        }
        options.errorLog = _scratch / "Xvfb.log";
        options.keepOpen = { report[1] };
        _server = std::make_unique<PipedProcess>("/usr/bin/Xvfb", options);
        ::close(report[1]);
        report[1] = -1;
        _display = readDisplayName(report[0]);
    } catch (...) {
        ::close(report[0]);
        if (report[1] >= 0)
            ::close(report[1]);
        throw;
    }
    ::close(report[0]);
    if (manager == Manager::Openbox)
        startManager();
}

XServer::~XServer()
{
    if (_manager)
        _manager->stop();
    if (_server)
        _server->stop();
}

void XServer::startManager()
{
    makeFolders(_scratch / "config");
    PipedProcess::Options options;
    options.arguments = { "--sm-disable" };
    // Its settings are Debian's, not those of whoever runs the tests.
    options.environment = { displayVariable(), "XDG_CONFIG_HOME=" + (_scratch / "config"), "XDG_CACHE_HOME=" + (_scratch / "cache"),
        "XDG_DATA_HOME=" + (_scratch / "data") };
    options.errorLog = _scratch / "openbox.log";
    _manager = std::make_unique<PipedProcess>("/usr/bin/openbox", options);
    waitForManager();
}

void XServer::waitForManager()
{
    XObserver observer(_display);
    if (!observer.waitUntil([&] { return observer.managerReady(); }, settingUp))
        throw std::runtime_error("openbox did not start: " + readFile(_scratch / "openbox.log"));
    waitForProbeWindow(observer);
}

void XServer::restartManager()
{
    XObserver observer(_display);
    auto check = observer.words(observer.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.empty())
        throw std::runtime_error("no manager to restart");
    PipedProcess::Options options;
    options.arguments = { "--restart" };
    options.environment = { displayVariable() };
    options.errorLog = _scratch / "openbox.log";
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

} // namespace helpers

namespace helpers {

void XServer::pause()
{
    _server->signal(SIGSTOP);
}

void XServer::resume()
{
    _server->signal(SIGCONT);
}

} // namespace helpers
